// SPDX-License-Identifier: MIT
#include "cachedbench.h"
#include "processfigures.h"

#include "syntheticinputs.h"
#include "workerprocess.h"

#include <quorvel/quorvel.h>
#include <quorvel/quorvelmovie.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMovie>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace quorvel::bench {

namespace {

constexpr int kChildTimeoutMs = 120'000;

// Every frame covers the canvas with a noisy gradient (25 frames of 40 ms
// in the short run, 250 in the full one), as the widget bench's dense file.
const SceneSpec kDenseShort{
    "gen-dense-480x270x25.gif", SceneKind::Photo, 480, 270, 25, 4, false, 12, InputUse::Playback};
const SceneSpec kDenseFull{
    "gen-dense-480x270x250.gif", SceneKind::Photo, 480, 270, 250, 4, false, 12, InputUse::Playback};
// 30 frames of 1920 x 1080, 100 ms each.
const SceneSpec kHd{
    "gen-hd-1920x1080x30.gif", SceneKind::Photo, 1920, 1080, 30, 10, false, 12, InputUse::Playback};

// Runs the event loop (sleeping between events) for ms.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until a loop and a frame were shown (at most
// limitMs); the frame count grows while a large file is still scanned.
void runUntil(const long &changes, const std::function<long()> &frames, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (changes < frames() + 1 && waited.elapsed() < limitMs)
        runFor(10);
}

struct Window {
    QWidget host;
    Window()
    {
        host.resize(640, 480);
        host.show();
        QElapsedTimer waited;
        waited.start();
        while (
            !(host.windowHandle() && host.windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

// Figures: cpu (% of one core after the first loop), rss (KiB above the
// process before the load, at the end), frames (shown while measuring).
int child(bool ours, const QString &path, double seconds)
{
    Window window;
    runFor(100);
    const double before = statusKib("VmRSS");
    long changes = 0;
    std::function<long()> frameCount;
    std::unique_ptr<QMovie> movie;
    if (ours) {
        auto *view = new Quorvel(&window.host);
        view->setGeometry(8, 48, 600, 400);
        view->show();
        view->movie()->setCacheMode(QuorvelMovie::CacheAll);
        if (!view->movie()->setFileName(path)) {
            std::printf("error %s\n", qPrintable(view->movie()->lastErrorString()));
            return 1;
        }
        frameCount = [view] { return long(view->movie()->frameCount()); };
        QObject::connect(view->movie(), &QuorvelMovie::frameChanged, [&] { ++changes; });
        view->movie()->start();
    } else {
        auto *label = new QLabel(&window.host);
        label->setGeometry(8, 48, 600, 400);
        label->show();
        movie = std::make_unique<QMovie>(path);
        movie->setCacheMode(QMovie::CacheAll);
        if (!movie->isValid()) {
            std::printf("error QMovie cannot read the file\n");
            return 1;
        }
        frameCount = [&movie] { return long(movie->frameCount()); };
        label->setMovie(movie.get());
        QObject::connect(movie.get(), &QMovie::frameChanged, [&] { ++changes; });
        movie->start();
    }
    // The first loop decodes and keeps every frame; a second one begins.
    runUntil(changes, frameCount, kChildTimeoutMs / 2);
    const long shownBefore = changes;
    const double cpuStart = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    runFor(int(seconds * 1000));
    const double cpu = processCpuMs() - cpuStart;
    std::printf("cpu %.6f\n", 100.0 * cpu / double(wall.elapsed()));
    std::printf("rss %.6f\n", statusKib("VmRSS") - before);
    std::printf("frames %ld\n", changes - shownBefore);
    std::fflush(stdout);
    return 0;
}

std::map<std::string, double> runChild(
    const std::string &program, const char *side, const std::string &file, double seconds)
{
    WorkerProcess process(program, {"--cached-child", side, file, std::to_string(seconds)});
    std::map<std::string, double> figures;
    while (auto line = process.readLine(kChildTimeoutMs)) {
        std::istringstream in(*line);
        std::string key;
        double value = NAN;
        if (in >> key >> value)
            figures[key] = value;
    }
    process.endDescription();
    return figures;
}

} // namespace

void CachedBench::measure(const std::string &program, const std::string &cacheDir, bool shortMode)
{
    const double seconds = shortMode ? 1.0 : 5.0;
    std::printf("cached playback (offscreen, one view, cacheMode CacheAll on both sides, after "
                "the first loop, %.0f s a side, one child process each):\n",
        seconds);
    for (const SceneSpec *scene : {shortMode ? &kDenseShort : &kDenseFull, &kHd}) {
        std::string error;
        const std::string file = SyntheticInputs::ensure(*scene, cacheDir, &error);
        if (file.empty()) {
            std::printf(
                "  %s: could not write it (%s); skipped\n", scene->name.c_str(), error.c_str());
            continue;
        }
        const auto ours = runChild(program, "ours", file, seconds);
        const auto theirs = runChild(program, "qmovie", file, seconds);
        const auto get = [](const std::map<std::string, double> &figures, const char *key) {
            const auto it = figures.find(key);
            return it == figures.end() ? NAN : it->second;
        };
        std::printf("  %s (%.0f frames shown, QMovie %.0f)\n    cached playback: cpu %.2f %% "
                    "(QMovie CacheAll %.2f %%), rss +%.1f MiB (QMovie CacheAll +%.1f MiB) "
                    "(goal: cpu at most QMovie's, rss at most half)\n",
            scene->name.c_str(), get(ours, "frames"), get(theirs, "frames"), get(ours, "cpu"),
            get(theirs, "cpu"), get(ours, "rss") / 1024, get(theirs, "rss") / 1024);
        std::fflush(stdout);
    }
}

int CachedBench::childMain(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return child(
        std::string(argv[2]) == "ours", QString::fromLocal8Bit(argv[3]), std::stod(argv[4]));
}

} // namespace quorvel::bench
