// SPDX-License-Identifier: MIT
#include "filememorybench.h"
#include "processfigures.h"

#include "gifencoder.h"
#include "workerprocess.h"

#include <quorvel/quorvel.h>
#include <quorvel/quorvelmovie.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMovie>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace quorvel::bench {

namespace {

constexpr int kChildTimeoutMs = 60'000;
constexpr int kSpeedPercent = 1000; // both sides play one loop ten times as fast
constexpr int kLoopCapMs = 4000; // a loop still playing then is cut there
constexpr double kGoalRatio = 1.5;
constexpr std::size_t kShortFiles = 4;
constexpr double kPageKib = 4; // the smallest growth RSS can show
constexpr int kRuns = 3; // children a file a side

// Two frames of 4 x 4: played first on each side, so that what the first
// animation of a process makes once (Qt's GIF plugin, the engine's
// per-thread buffers) stays out of the file's figure.
QByteArray warmAnimation()
{
    char *data = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&data, &size);
    if (!out)
        return {};
    const Rgb palette[2] = {{0, 0, 0}, {255, 255, 255}};
    bool ok = false;
    {
        GifEncoder encoder(out, 4, 4, palette, std::uint16_t(0));
        std::uint8_t pixels[16] = {};
        for (int f = 0; f < 2; ++f) {
            std::fill(std::begin(pixels), std::end(pixels), std::uint8_t(f));
            EncoderFrame frame;
            frame.width = frame.height = 4;
            frame.delayCs = 2;
            frame.indices = std::span(pixels, 16);
            encoder.addFrame(frame);
        }
        ok = encoder.finish();
    }
    std::fclose(out);
    QByteArray bytes = ok ? QByteArray(data, qsizetype(size)) : QByteArray();
    std::free(data);
    return bytes;
}

void showExposed(QWidget &widget)
{
    widget.show();
    QElapsedTimer waited;
    waited.start();
    while (
        !(widget.windowHandle() && widget.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Starts the movie (QMovie decodes nothing before, even of a still) and runs
// the event loop until as many frames as the animation has were shown, the
// frames wrap back to an earlier one, the play finishes, or kLoopCapMs pass;
// returns the frames shown.
template <typename Movie> int playOneLoop(Movie *movie)
{
    QEventLoop loop;
    int last = -1;
    int shown = 0;
    QObject::connect(movie, &Movie::finished, &loop, &QEventLoop::quit);
    const int frames = movie->frameCount();
    QObject::connect(movie, &Movie::frameChanged, &loop, [&](int frame) {
        ++shown;
        if (frame < last || (frames > 0 && shown >= frames))
            loop.quit();
        last = frame;
    });
    QTimer::singleShot(kLoopCapMs, &loop, &QEventLoop::quit);
    movie->start();
    loop.exec();
    return shown;
}

// path, or data when path is empty: frames shown.
int playOurs(const QString &path, const QByteArray &data)
{
    Quorvel view;
    if (path.isEmpty())
        view.loadData(data);
    else
        view.LoadFile(path);
    view.setSpeed(kSpeedPercent);
    showExposed(view);
    // A large file's scan goes on after frame 0 on the event loop: the loop
    // plays once every frame is counted.
    for (int counted = -1; counted != view.frameCount();) {
        counted = view.frameCount();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return playOneLoop(view.movie());
}

int playTheirs(const QString &path, const QByteArray &data)
{
    QBuffer buffer;
    std::unique_ptr<QMovie> movie;
    if (path.isEmpty()) {
        buffer.setData(data);
        movie = std::make_unique<QMovie>(&buffer);
    } else {
        movie = std::make_unique<QMovie>(path);
    }
    movie->setCacheMode(QMovie::CacheNone);
    movie->setSpeed(kSpeedPercent);
    QLabel label;
    label.setMovie(movie.get());
    showExposed(label);
    return playOneLoop(movie.get());
}

struct FileFigure {
    std::string name;
    double oursKib = NAN;
    double theirsKib = NAN;
    double ratio() const { return oursKib / std::max(theirsKib, kPageKib); }
};

double runOneChild(const std::string &program, const char *side, const std::string &file)
{
    WorkerProcess child(program, {"--file-memory-child", side, file});
    double peak = NAN;
    while (auto line = child.readLine(kChildTimeoutMs)) {
        std::istringstream in(*line);
        std::string key;
        double value = NAN;
        if (in >> key >> value && key == "peak")
            peak = value;
    }
    child.endDescription();
    return peak;
}

// The median of kRuns children: a few hundred KiB of RSS move with where
// the allocator happens to place things.
double runChild(const std::string &program, const char *side, const std::string &file)
{
    std::vector<double> peaks;
    for (int run = 0; run < kRuns; ++run) {
        const double peak = runOneChild(program, side, file);
        if (std::isnan(peak))
            return NAN;
        peaks.push_back(peak);
    }
    std::sort(peaks.begin(), peaks.end());
    return peaks[peaks.size() / 2];
}

} // namespace

bool FileMemoryBench::isChild(int argc, char **argv)
{
    return argc > 1 && std::string_view(argv[1]) == "--file-memory-child";
}

int FileMemoryBench::childMain(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool ours = std::string_view(argv[2]) == "ours";
    const QString path = QString::fromLocal8Bit(argv[3]);
    const auto play = ours ? playOurs : playTheirs;

    play({}, warmAnimation());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    const double before = statusKib("VmRSS");
    if (!resetPeakRss())
        return 1;
    const int frames = play(path, {});
    const double peak = statusKib("VmHWM");
    std::printf("frames %d\npeak %.1f\n", frames, peak - before);
    std::fflush(stdout);
    return 0;
}

void FileMemoryBench::measure(
    const std::string &program, const std::vector<std::string> &files, bool shortMode)
{
    std::vector<std::string> chosen = files;
    std::error_code ignored;
    std::sort(chosen.begin(), chosen.end(), [&](const std::string &a, const std::string &b) {
        return std::filesystem::file_size(a, ignored) < std::filesystem::file_size(b, ignored);
    });
    if (shortMode && chosen.size() > kShortFiles)
        chosen.resize(kShortFiles);
    if (chosen.empty()) {
        std::printf("\nmemory of each corpus file played alone: no corpus (skipped)\n");
        return;
    }
    std::printf(
        "\nmemory of each corpus file played alone (offscreen, one loop at %d %% speed; peak "
        "RSS above the process's before the load, after one 4 x 4 animation played on the "
        "same side, median of %d child processes a file a side; QMovie CacheNone in a "
        "QLabel):\n",
        kSpeedPercent, kRuns);
    std::vector<FileFigure> figures;
    for (const std::string &file : chosen) {
        FileFigure figure;
        figure.name = std::filesystem::path(file).stem().string();
        figure.oursKib = runChild(program, "ours", file);
        figure.theirsKib = runChild(program, "qmovie", file);
        figures.push_back(figure);
    }
    const FileFigure *worst = nullptr;
    int above = 0;
    for (const FileFigure &figure : figures) {
        if (std::isnan(figure.oursKib) || std::isnan(figure.theirsKib)) {
            std::printf("  %s: PROBLEM: a child gave no figure\n", figure.name.c_str());
            continue;
        }
        if (!worst || figure.ratio() > worst->ratio())
            worst = &figure;
        if (figure.ratio() > kGoalRatio) {
            ++above;
            std::printf("  above the goal: %s +%.0f KiB (QMovie +%.0f KiB), ratio %.2f\n",
                figure.name.c_str(), figure.oursKib, figure.theirsKib, figure.ratio());
        }
    }
    if (worst) {
        std::printf("  per-file rss worst ratio: %.2f (%s: +%.0f KiB, QMovie +%.0f KiB) (goal: at "
                    "most %.1f); %zu files, %d above the goal\n",
            worst->ratio(), worst->name.c_str(), worst->oursKib, worst->theirsKib, kGoalRatio,
            figures.size(), above);
    }
    std::fflush(stdout);
}

} // namespace quorvel::bench
