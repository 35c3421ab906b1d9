// SPDX-License-Identifier: MIT
#include "pluginbench.h"
#include "processfigures.h"

#include "jsontext.h"
#include "workerprocess.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>

namespace quorvel::bench {

namespace {

constexpr char kChildFlag[] = "--plugin-child";
// Applies to each line of child output, so it must cover decoding a file `runs` times and playing
// it once.
constexpr int kChildTimeoutMs = 120000;
constexpr int kMaxFrames = 100000;

// Every frame once, as fast as QMovie goes; the best of `runs`, in ms.
double decodeMs(const QByteArray &bytes, int runs, int *frames)
{
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        QBuffer buffer;
        buffer.setData(bytes);
        QElapsedTimer timer;
        timer.start();
        QMovie movie(&buffer);
        // A looping movie wraps to frame 0 instead of ending: stop after one play.
        const int total = movie.frameCount();
        int count = 0;
        int last = -1;
        while (count < kMaxFrames && (total <= 0 || count < total) && movie.jumpToNextFrame()) {
            // Ends the play when the format reports no total: a looping movie of three frames goes
            // 0, 1, 2, 0, and the second 0 is not above 2, so the loop stops with a count of 3.
            if (movie.currentFrameNumber() <= last)
                break;
            last = movie.currentFrameNumber();
            ++count;
        }
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        *frames = count;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

// The process's CPU per wall second while a QLabel shows the movie playing.
double playbackCpuPercent(const QString &path, int ms)
{
    QLabel label;
    QMovie movie(path);
    label.setMovie(&movie);
    label.resize(movie.frameRect().size().expandedTo(QSize(16, 16)));
    label.show();
    QCoreApplication::processEvents();
    // Read after the window has been shown and its events handled, so that set-up stays out of the
    // figure.
    const double cpuStart = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    movie.start();
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    QApplication::exec();
    const double cpu = processCpuMs() - cpuStart;
    movie.stop();
    // Divides by the measured wall time, not `ms`, since the timer may fire late: 30 ms of CPU
    // over 2000 ms gives 1.5.
    return 100.0 * cpu / (static_cast<double>(wall.nsecsElapsed()) / 1e6);
}

// "--plugin-child ours|qt PLUGINS RUNS PLAY_MS FILE...": one line per file,
// "ok FRAMES DECODE_MS CPU_PERCENT" or "error TEXT", then "done".
int child(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so the variable has to be set
    // before that; a value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::printf("error usage\n");
        return 2;
    }
    // PLUGINS is expected in both modes but used only for "ours"; the path is added before the
    // first image is read so that Qt can find the plugin.
    const bool ours = args[2] == QLatin1String("ours");
    if (ours)
        QCoreApplication::addLibraryPath(args[3]);
    const int runs = args[4].toInt();
    const int playMs = args[5].toInt();
    for (qsizetype i = 6; i < args.size(); ++i) {
        QFile file(args[i]);
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("error cannot open\n");
            std::fflush(stdout);
            continue;
        }
        const QByteArray bytes = file.readAll();
        QBuffer probe;
        probe.setData(bytes);
        // Asks the reader which decoder answers for this file, so that a run does not time the
        // wrong plugin: a mismatch becomes an error line and the file is left out.
        const bool oursRead
            = QImageReader(&probe).text(QStringLiteral("Decoder")) == QLatin1String("Quorvel");
        if (oursRead != ours) {
            std::printf("error %s plugin read the file\n", oursRead ? "our" : "Qt's");
            std::fflush(stdout);
            continue;
        }
        int frames = 0;
        const double ms = decodeMs(bytes, runs, &frames);
        const double cpu = playbackCpuPercent(args[i], playMs);
        std::printf("ok %d %.4f %.4f\n", frames, ms, cpu);
        // Piped output is held back in a block buffer, while the parent waits for each line with a
        // timeout.
        std::fflush(stdout);
    }
    std::printf("done\n");
    return 0;
}

struct Figures {
    bool ok = false;
    int frames = 0;
    double decodeMs = 0;
    double cpuPercent = 0;
};

// Pairs lines with files by position alone, which is why the child prints a line even for a file
// it cannot read.
std::vector<Figures> runChild(const std::string &program, const std::string &which,
    const std::vector<std::string> &files, int runs, int playMs, std::string *problem)
{
    std::vector<std::string> arguments = {
        kChildFlag, which, QUORVEL_BENCH_PLUGIN_DIR, std::to_string(runs), std::to_string(playMs)};
    arguments.insert(arguments.end(), files.begin(), files.end());
    WorkerProcess worker(program, arguments);
    std::vector<Figures> out;
    while (out.size() < files.size()) {
        const auto line = worker.readLine(kChildTimeoutMs);
        if (!line) {
            *problem = which + " child: " + worker.endDescription();
            break;
        }
        std::istringstream in(*line);
        std::string word;
        in >> word;
        Figures figures;
        if (word == "ok") {
            in >> figures.frames >> figures.decodeMs >> figures.cpuPercent;
            figures.ok = !in.fail();
        } else if (problem->empty()) {
            *problem = which + " child: " + *line;
        }
        out.push_back(figures);
    }
    // A child that ended early or timed out leaves the rest of its files as entries with ok false,
    // so the result has one entry per file.
    out.resize(files.size());
    return out;
}

// Suits ratios: 2 and 0.5 average to 1. Values must be above 0 because of the logarithm; an empty
// list gives 0.
double geomean(const std::vector<double> &values)
{
    double logSum = 0;
    for (double v : values)
        logSum += std::log(v);
    return values.empty() ? 0 : std::exp(logSum / static_cast<double>(values.size()));
}

} // namespace

bool PluginBench::isChild(int argc, char **argv)
{
    return argc > 1 && std::string(argv[1]) == kChildFlag;
}

// The child builds its own QApplication, of which a process can hold only one, so call this before
// creating another.
int PluginBench::childMain(int argc, char **argv)
{
    return child(argc, argv);
}

std::string PluginBench::measure(
    const std::string &program, const std::vector<std::string> &allFiles, bool shortMode)
{
    // The short (CI) form: a spread of six files, briefly played.
    std::vector<std::string> files;
    // At least 1, or the loop would never advance: 4 files give 4 / 6 = 0. Integer division can
    // pick more than six: 20 files give step 3 and seven files.
    const std::size_t step = shortMode ? std::max<std::size_t>(1, allFiles.size() / 6) : 1;
    for (std::size_t i = 0; i < allFiles.size(); i += step)
        files.push_back(allFiles[i]);
    std::printf("\nQMovie through our image plugin against Qt's GIF plugin (each in its own "
                "process):\n");
    if (std::string(QUORVEL_BENCH_PLUGIN_DIR).empty()) {
        std::printf(
            "  skipped: the image plugin is not built (QUORVEL_BUILD_IMAGEFORMAT_PLUGIN)\n");
        return "null";
    }
    if (files.empty()) {
        std::printf("  skipped: no corpus file\n");
        return "null";
    }
    const int runs = shortMode ? 1 : 5;
    const int playMs = shortMode ? 200 : 2000;
    std::string problem;
    const std::vector<Figures> ours = runChild(program, "ours", files, runs, playMs, &problem);
    const std::vector<Figures> qt = runChild(program, "qt", files, runs, playMs, &problem);
    if (!problem.empty())
        std::printf("  note: %s\n", problem.c_str());
    std::vector<double> decodeRatios, cpuRatios;
    std::string rows;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!ours[i].ok || !qt[i].ok || ours[i].decodeMs <= 0 || qt[i].decodeMs <= 0)
            continue;
        // The two ratios point opposite ways: 40 ms for Qt against 10 ms for ours is 4, and higher
        // is better; 1.5 % CPU for ours against 3 % for Qt is 0.5, and lower is better.
        decodeRatios.push_back(qt[i].decodeMs / ours[i].decodeMs);
        // A playback too light to register as CPU time drops out of this mean, but keeps its
        // decode ratio and its row.
        if (ours[i].cpuPercent > 0 && qt[i].cpuPercent > 0)
            cpuRatios.push_back(ours[i].cpuPercent / qt[i].cpuPercent);
        rows += std::string(rows.empty() ? "" : ", ") + "{\"file\": " + JsonText::quote(files[i])
            + ", \"frames_ours\": " + std::to_string(ours[i].frames)
            + ", \"frames_qt\": " + std::to_string(qt[i].frames)
            + ", \"decode_ms_ours\": " + JsonText::number(ours[i].decodeMs)
            + ", \"decode_ms_qt\": " + JsonText::number(qt[i].decodeMs)
            + ", \"cpu_pct_ours\": " + JsonText::number(ours[i].cpuPercent)
            + ", \"cpu_pct_qt\": " + JsonText::number(qt[i].cpuPercent) + "}";
    }
    const double decode = geomean(decodeRatios);
    const double cpu = geomean(cpuRatios);
    std::printf("  %zu of %zu corpus files read by both; decode best of %d, playback %d ms each\n",
        decodeRatios.size(), files.size(), runs, playMs);
    // The goals are only printed; missing them does not change the returned JSON.
    std::printf("image plugin decode: %.2f times Qt's (goal at least 4)\n", decode);
    std::printf("image plugin playback cpu: %.2f of Qt's (goal at most 0.5)\n", cpu);
    return "{\"decode_times_qt\": " + JsonText::number(decode)
        + ", \"playback_cpu_of_qt\": " + JsonText::number(cpu) + ", \"files\": [" + rows + "]}";
}

} // namespace quorvel::bench
