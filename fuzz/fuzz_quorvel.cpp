// SPDX-License-Identifier: MIT
// Fuzz target for the Quorvel widget: writes the input to a file, loads it
// once streamed from disk and once preloaded, plays a few frames on a manual
// clock and paints, offscreen. Checks what the widget promises about its
// state after a load that failed or succeeded, then runs a sequence of
// stepping, hiding, showing, stopping, pausing, jumping, changing speed and
// scale, and reloading (from the file or from memory) chosen by the input.
#include "fuzzcheck.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kFrameSteps = 6;
constexpr int kActions = 16; // 4 bits each from a 64-bit hash

constexpr const char *kFuzzTarget = "fuzz_quorvel";

struct Harness {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> dir; // private (0700), removed when the harness goes
    QString path;
};

Harness &harness()
{
    static Harness *h = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        auto *made = new Harness;
        static int argc = 1;
        static char name[] = "fuzz_quorvel";
        static char *argv[] = {name, nullptr};
        made->app = std::make_unique<QApplication>(argc, argv);
        made->dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/fuzz_quorvel-XXXXXX");
        if (!made->dir->isValid())
            fuzzFail(kFuzzTarget, "cannot make a temporary folder");
        made->path = made->dir->filePath("input.gif");
        // The fuzzer ends with exit(): remove the folder then.
        std::atexit([] {
            if (h)
                h->dir.reset();
        });
        return made;
    }();
    return *h;
}

void runOne(const QString &path, const QByteArray &bytes, bool preload, std::uint64_t actions)
{
    QuorvelManualClock clock;
    Quorvel player;
    player.setClock(&clock);
    player.resize(64, 64);
    player.show();
    player.setPreloadSwitch(preload);

    const bool loaded = player.LoadFile(path);
    if (!loaded) {
        FUZZ_CHECK(player.lastError() != Quorvel::LoadError::None);
        FUZZ_CHECK(!player.lastErrorString().isEmpty());
        FUZZ_CHECK(player.pixelWidth() == Quorvel::kEmptySize, player.pixelWidth());
        FUZZ_CHECK(player.pixelHeight() == Quorvel::kEmptySize, player.pixelHeight());
        FUZZ_CHECK(player.frameCount() == 0, player.frameCount());
        FUZZ_CHECK(player.currentFrame() == -1, player.currentFrame());
    } else {
        FUZZ_CHECK(player.lastError() == Quorvel::LoadError::None);
        FUZZ_CHECK(player.pixelWidth() >= 0 && player.pixelHeight() >= 0);
        FUZZ_CHECK(player.frameCount() >= 1, player.frameCount());
        FUZZ_CHECK(player.currentFrame() == 0, player.currentFrame());
    }

    FUZZ_CHECK(player.Play());
    int frames = player.frameCount();
    for (int step = 0; step < kFrameSteps && clock.isScheduled(); ++step) {
        clock.advanceTo(clock.deadlineNs());
        FUZZ_CHECK(player.frameCount() <= frames, player.frameCount(), frames);
        frames = player.frameCount();
        FUZZ_CHECK(player.currentFrame() >= 0 && player.currentFrame() < frames,
            player.currentFrame(), frames);
    }
    // Paints the frame shown now (and the "cannot show" mark after a failure).
    const QPixmap shot = player.grab();
    (void)shot;
    QCoreApplication::processEvents();

    // A sequence of the things a user and the window do to a player, chosen
    // by the input's hash, with the promises about timers checked after each:
    // nothing is scheduled while stopped or finished, or while hidden.
    for (int i = 0; i < kActions; ++i) {
        const std::uint64_t action = (actions >> (4 * i)) & 15;
        // Jump targets, speeds and sizes from the bits above this action's.
        const auto spare = static_cast<int>((actions >> ((4 * i + 17) % 64)) & 0xFF);
        switch (action) {
        case 0:
        case 1:
            if (clock.isScheduled())
                clock.advanceTo(clock.deadlineNs());
            break;
        case 2:
            clock.advance(5000); // far behind: the due frame, not a burst
            break;
        case 3:
            player.hide();
            break;
        case 4:
            player.show();
            QCoreApplication::processEvents();
            break;
        case 5:
            FUZZ_CHECK(player.Play());
            break;
        case 6:
            player.stop();
            break;
        case 7:
            player.setPreloadSwitch(!player.preloadSwitch());
            FUZZ_CHECK(player.LoadFile(path) == loaded);
            frames = player.frameCount();
            break;
        case 8:
            player.setPaused(player.state() == QuorvelMovie::Running);
            break;
        case 9:
            player.start();
            break;
        case 10: {
            const int target = frames > 0 ? spare % (frames + 1) - (spare & 1) : spare - 1;
            const bool jumped = player.jumpToFrame(target);
            if (jumped)
                FUZZ_CHECK(player.currentFrame() == target, target);
            if (target < 0 || target >= frames)
                FUZZ_CHECK(!jumped, target, frames);
            break;
        }
        case 11:
            player.jumpToNextFrame();
            break;
        case 12:
            player.setSpeed(spare * 40 - 200);
            FUZZ_CHECK(player.speed() >= 1 && player.speed() <= 10000, player.speed());
            break;
        case 13:
            player.setScaledSize(spare & 1 ? QSize() : QSize(1 + spare % 97, 1 + spare / 3));
            (void)player.grab();
            break;
        case 14:
            FUZZ_CHECK(player.loadData(bytes) == loaded);
            frames = player.frameCount();
            break;
        case 15:
            (void)player.currentImage();
            break;
        }
        FUZZ_CHECK(player.frameCount() <= frames, player.frameCount(), frames);
        frames = player.frameCount();
        FUZZ_CHECK(player.currentFrame() >= -1 && player.currentFrame() < std::max(frames, 1),
            player.currentFrame(), frames);
        if (!player.isPlaying())
            FUZZ_CHECK(!clock.isScheduled(), i);
        if (!player.isVisible())
            FUZZ_CHECK(!clock.isScheduled(), i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Harness &h = harness();
    {
        QFile file(h.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzzFail(kFuzzTarget, "cannot write the input file");
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    const QByteArray bytes = QByteArray::fromRawData(
        reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    runOne(h.path, bytes, false, hash);
    runOne(h.path, bytes, true, hash * 0x9E3779B97F4A7C15ull);
    return 0;
}
