// SPDX-License-Identifier: MIT
// quorvel-soak: runs ShowAnimation on one offscreen Quorvel player over and
// over, through a mix of good, corrupt, huge and missing files, stepping a
// few frames each time, and prints resident memory and open descriptors.
//
//   quorvel-soak [--iterations N]
//
// Good files are the real GIFs of QUORVEL_CORPUS_DIR (when present, up to
// 4 MB each) and a generated animation; corrupt ones are generated and, when
// present, a sample of the corpus's robustness/ folder; huge ones are a
// 4000 x 4000 frame from a few kilobytes and a 65535 x 65535 header; missing
// ones are paths that do not exist. Every fourth run also loads the file
// streamed from disk (ShowAnimation always preloads), so that the open-file
// path is soaked too.
//
// Exit status: 0 when the descriptor count at the end is not above the one
// at the start; 1 otherwise (a descriptor leak). RSS figures are reported,
// not judged: the goal is an end within 10% of the figure after warm-up.
#include "gifbuilder.h"
#include "showanimation.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr float kTwipsPerPixel = 15.0f;
constexpr int kFrameSteps = 4;
constexpr qint64 kMaxGoodFileBytes = 4 * 1024 * 1024;
constexpr int kRobustnessSample = 40;

// The player as the commands see it, hosted at 15 twips per pixel.
class SoakPlayer final : public commands::AnimationPlayer {
public:
    explicit SoakPlayer(Quorvel &player)
        : player_(player)
    {
    }
    bool setPreloadSwitch(bool on) override
    {
        player_.setPreloadSwitch(on);
        return true;
    }
    bool loadFile(const QString &path) override { return player_.LoadFile(path); }
    std::optional<qint32> pixelWidth() const override { return player_.pixelWidth(); }
    std::optional<qint32> pixelHeight() const override { return player_.pixelHeight(); }
    bool play() override { return player_.Play(); }
    bool setWidthTwips(float twips) override
    {
        const std::optional<int> px = toPixels(twips);
        if (px)
            player_.resize(*px, player_.height());
        return px.has_value();
    }
    bool setHeightTwips(float twips) override
    {
        const std::optional<int> px = toPixels(twips);
        if (px)
            player_.resize(player_.width(), *px);
        return px.has_value();
    }

private:
    static std::optional<int> toPixels(float twips)
    {
        const double px = std::ceil(double(twips) / kTwipsPerPixel - 1e-6);
        if (!(px >= 0) || px > QWIDGETSIZE_MAX)
            return std::nullopt;
        return int(px);
    }
    Quorvel &player_;
};

class FakeScreen final : public commands::ScreenMetrics {
public:
    std::optional<float> twipsPerPixelX() const override { return kTwipsPerPixel; }
    std::optional<float> twipsPerPixelY() const override { return kTwipsPerPixel; }
};

// Resident and peak memory from /proc/self/status, in KiB.
struct Memory {
    long rssKiB = 0;
    long peakKiB = 0;
};

Memory memory()
{
    // Freed memory that malloc keeps for reuse is not a leak: give it back
    // first so that the figure shows what is really held.
    malloc_trim(0);
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            m.rssKiB = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            m.peakKiB = std::stol(line.substr(6));
    }
    return m;
}

int openDescriptors()
{
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count - 1; // the iterator's own descriptor
}

// --- Generated files ---------------------------------------------------------------------------

using quorvel::test::GifBuilder;

const QList<QRgb> kColours{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};

// 12 frames of 64 x 48, each one colour, disposal 2 with transparency, looping.
QByteArray goodAnimation()
{
    GifBuilder gif;
    gif.header(64, 48, kColours).loop(0);
    for (int f = 0; f < 12; ++f) {
        gif.gce(2, 10, 3).image({.left = f * 2,
            .top = f,
            .width = 40,
            .height = 30,
            .indices = std::vector<std::uint8_t>(40 * 30, std::uint8_t(f % 4))});
    }
    return gif.trailer();
}

// One 4000 x 4000 frame of colour 0 in a few kilobytes (each code the next
// free entry until the table is full, then the longest string repeated).
QByteArray hugeFrame()
{
    const std::uint64_t area = 4000ull * 4000;
    std::vector<unsigned> codes{4, 0};
    std::uint64_t emitted = 1, length = 1;
    for (unsigned next = 6; next < 4096 && emitted < area; ++next) {
        codes.push_back(next);
        emitted += ++length;
    }
    while (emitted < area) {
        codes.push_back(4095);
        emitted += length;
    }
    codes.push_back(5);
    return GifBuilder()
        .header(4000, 4000, kColours)
        .image({.width = 4000, .height = 4000, .lzw = quorvel::test::lzwCodes(2, codes)})
        .trailer();
}

QByteArray hugeHeader()
{
    return GifBuilder().header(65535, 65535, kColours).image({.indices = {1}}).trailer();
}

// An 8 x 8 frame whose first codes lie beyond the table.
QByteArray badLzw()
{
    return GifBuilder()
        .header(8, 8, kColours)
        .image({.width = 8, .height = 8, .lzw = QByteArray("\xff\xff", 2)})
        .trailer();
}

std::vector<QString> collectFiles(
    const QTemporaryDir &dir, int *good, int *corrupt, int *huge, int *missing)
{
    std::vector<QString> files;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
            files.push_back(file.fileName());
    };
    const QByteArray good0 = goodAnimation();
    write("good.gif", good0);
    *good = 1;
    const QString corpus = qEnvironmentVariable("QUORVEL_CORPUS_DIR", QUORVEL_SOAK_CORPUS_DIR);
    const QFileInfoList real
        = QDir(corpus).entryInfoList({"*.gif"}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &info : real) {
        if (info.size() <= kMaxGoodFileBytes) {
            files.push_back(info.absoluteFilePath());
            ++*good;
        }
    }

    write("truncated.gif", good0.left(good0.size() / 2));
    write("garbage.gif", QByteArray(4096, '\x5a'));
    write("empty.gif", QByteArray());
    write("bad-lzw.gif", badLzw());
    write("not-a-gif.gif", QByteArray("\x89PNG\r\n\x1a\n not really", 19));
    *corrupt = 5;
    const QFileInfoList robust
        = QDir(corpus + "/robustness").entryInfoList(QDir::Files, QDir::Name);
    const qsizetype stride = std::max<qsizetype>(1, robust.size() / kRobustnessSample);
    for (qsizetype i = 0; i < robust.size(); i += stride) {
        files.push_back(robust[i].absoluteFilePath());
        ++*corrupt;
    }

    write("huge-frame.gif", hugeFrame());
    write("huge-header.gif", hugeHeader());
    *huge = 2;

    files.push_back(dir.filePath("missing.gif"));
    files.push_back(dir.filePath("no/such/folder/missing.gif"));
    *missing = 2;
    return files;
}

void report(const char *when, int iteration, const Memory &m, int fds)
{
    std::printf("%-9s iteration %5d  rss %7ld KiB  peak %7ld KiB  fds %3d\n", when, iteration,
        m.rssKiB, m.peakKiB, fds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int iterations = 1000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--iterations") == 0)
            iterations = std::max(1, std::atoi(argv[i + 1]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "quorvel-soak: cannot make a temporary folder\n");
        return 2;
    }
    int good = 0, corrupt = 0, huge = 0, missing = 0;
    const std::vector<QString> files = collectFiles(dir, &good, &corrupt, &huge, &missing);
    std::printf(
        "quorvel-soak: %d iterations over %zu files (%d good, %d corrupt, %d huge, %d missing)\n",
        iterations, files.size(), good, corrupt, huge, missing);

    QuorvelManualClock clock;
    QWidget window;
    window.resize(457, 392);
    Quorvel player(&window);
    player.setClock(&clock);
    player.move(8, 48);
    window.show();
    SoakPlayer host(player);
    const FakeScreen screen;
    QCoreApplication::processEvents();

    const Memory start = memory();
    const int startFds = openDescriptors();
    report("start", 0, start, startFds);
    Memory warm;
    int loaded = 0, failed = 0, framesShown = 0;
    for (int i = 0; i < iterations; ++i) {
        const QString &path = files[std::size_t(i) % files.size()];
        commands::ShowAnimation(host, screen, [&] { return std::optional<QString>(path); });
        loaded += player.frameCount() > 0;
        failed += player.frameCount() == 0;
        for (int step = 0; step < kFrameSteps && clock.isScheduled(); ++step) {
            clock.advanceTo(clock.deadlineNs());
            ++framesShown;
        }
        if (i % 4 == 3) {
            player.setPreloadSwitch(false);
            if (player.LoadFile(path) && player.Play() && clock.isScheduled())
                clock.advanceTo(clock.deadlineNs());
        }
        QCoreApplication::processEvents();
        if (std::size_t(i + 1) == files.size()) {
            warm = memory();
            report("warm", i + 1, warm, openDescriptors());
        } else if ((i + 1) % 100 == 0) {
            report("", i + 1, memory(), openDescriptors());
        }
    }
    // Unload: the last file's descriptor (streamed) is closed by the next load.
    player.LoadFile(QString());
    QCoreApplication::processEvents();
    const Memory end = memory();
    const int endFds = openDescriptors();
    report("end", iterations, end, endFds);
    if (warm.rssKiB == 0)
        warm = start;
    const double growth = 100.0 * double(end.rssKiB - warm.rssKiB) / double(warm.rssKiB);
    std::printf("quorvel-soak: %d loads succeeded, %d failed, %d frame steps\n", loaded, failed,
        framesShown);
    std::printf("quorvel-soak: rss start %ld KiB, after warm-up %ld KiB, end %ld KiB (%+.1f%% "
                "since warm-up, goal within 10%%), peak %ld KiB\n",
        start.rssKiB, warm.rssKiB, end.rssKiB, growth, end.peakKiB);
    std::printf("quorvel-soak: descriptors start %d, end %d: %s\n", startFds, endFds,
        endFds > startFds ? "GROWN (a descriptor leak)" : "no growth");
    return endFds > startFds ? 1 : 0;
}
