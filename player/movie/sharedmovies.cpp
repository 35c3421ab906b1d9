// SPDX-License-Identifier: MIT
#include "movie/quorvelmovie_p.h"
#include <quorvel/quorvelmovie.h>

#include <QFileInfo>
#include <QHash>

#include <utility>

namespace {

using Registry = QHash<QString, std::weak_ptr<QuorvelMovie>>;

// Never destroyed, so that a movie released during the program's exit still
// finds it.
Registry &registry()
{
    static auto *movies = new Registry;
    return *movies;
}

QString keyFor(const QString &fileName)
{
    if (fileName.startsWith(u':') || fileName.startsWith(QStringLiteral("qrc:")))
        return fileName;
    return QFileInfo(fileName).absoluteFilePath();
}

} // namespace

std::shared_ptr<QuorvelMovie> QuorvelMovie::shared(const QString &fileName)
{
    const QString key = keyFor(fileName);
    if (std::shared_ptr<QuorvelMovie> held = registry().value(key).lock())
        return held;
    auto *made = new QuorvelMovie;
    std::shared_ptr<QuorvelMovie> movie(made, [key](QuorvelMovie *gone) {
        Registry &movies = registry();
        const auto it = movies.constFind(key);
        if (it != movies.constEnd() && it->expired())
            movies.erase(it);
        delete gone;
    });
    registry().insert(key, movie);
    // Charged whole to the process's budget: what it holds serves every user.
    made->d->sharedMovie = true;
    made->setPauseWhenUnseen(true);
    made->setFileName(fileName);
    made->start();
    return movie;
}
