// SPDX-License-Identifier: MIT
#include "firstframebench.h"

#include <quorvel/quorvel.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMovie>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Times a GIF from the start of loading to the end of the first paint that shows its first frame,
// in our widget and in a QLabel fed by a QMovie. child() calls ours() and theirs() in turn, each
// with a fresh Host window and a PaintTimed widget whose callback stops the clock. waitFor() pumps
// events until the callback has written a time. The value -1 means no time yet, and comes back as
// the result when the wait gives up.
constexpr int kRepeats = 7;
constexpr int kGiveUpMs = 30'000;

// A widget that says when a paint has ended.
template <class Widget> class PaintTimed : public Widget {
public:
    using Widget::Widget;
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Widget::paintEvent(event);
        if (painted)
            painted();
    }
};

// A shown top-level window around one child widget, exposed.
struct Host {
    QWidget window;
    Host()
    {
        window.resize(1100, 1100);
        window.show();
        // Bounded to 400 turns: if the window is still not exposed by then, the run goes on with
        // it as it is.
        for (int i = 0; i < 400 && !(window.windowHandle() && window.windowHandle()->isExposed());
             ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

// Runs the event loop until *ms is set or the give-up time.
void waitFor(const double *ms)
{
    QElapsedTimer waited;
    waited.start();
    while (*ms < 0 && waited.elapsed() < kGiveUpMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

double ours(const QString &file)
{
    Host host;
    auto *player = new PaintTimed<Quorvel>(&host.window);
    player->move(8, 48);
    player->show();
    QCoreApplication::processEvents();
    double ms = -1;
    QElapsedTimer timer;
    // Stays false until LoadFile() has returned, so a paint of the still empty widget cannot stop
    // the clock.
    bool loaded = false;
    player->painted = [&] {
        if (loaded && ms < 0)
            ms = double(timer.nsecsElapsed()) / 1e6;
    };
    timer.start();
    loaded = player->LoadFile(file);
    player->resize(player->pixelWidth(), player->pixelHeight());
    if (!loaded)
        return -1;
    waitFor(&ms);
    return ms;
}

double theirs(const QString &file)
{
    Host host;
    auto *label = new PaintTimed<QLabel>(&host.window);
    label->move(8, 48);
    label->show();
    QCoreApplication::processEvents();
    double ms = -1;
    QElapsedTimer timer;
    bool shown = false;
    label->painted = [&] {
        if (shown && ms < 0)
            ms = double(timer.nsecsElapsed()) / 1e6;
    };
    timer.start();
    QMovie movie;
    movie.setFileName(file);
    // Connected before start(), so the change to frame 0 cannot be missed; earlier paints of the
    // empty label do not count.
    QObject::connect(&movie, &QMovie::frameChanged, label, [&](int frame) {
        if (frame == 0)
            shown = true;
    });
    label->setMovie(&movie);
    movie.start();
    label->resize(movie.frameRect().size());
    waitFor(&ms);
    // The movie is destroyed before the host and its label, so the label lets go of it first.
    label->setMovie(nullptr);
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Of seven sorted values this is the one at index 3; an even count would give the upper of the
    // middle two.
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int FirstFrameBench::child(const std::string &path)
{
    const QString file = QString::fromStdString(path);
    std::vector<double> mine, qt;
    // Interleaved, so that a busy spell of the machine hits both alike.
    for (int i = 0; i < kRepeats; ++i) {
        mine.push_back(ours(file));
        qt.push_back(theirs(file));
    }
    // One failed run of ours is enough for the error line; both figures are printed all the same.
    if (*std::min_element(mine.begin(), mine.end()) < 0)
        std::printf("error no first paint of %s\n", path.c_str());
    std::printf("figure first_frame_ms %.3f\n", median(mine));
    std::printf("figure qmovie_first_frame_ms %.3f\n", median(qt));
    std::fflush(stdout);
    return 0;
}
