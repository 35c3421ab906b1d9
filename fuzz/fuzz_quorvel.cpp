// Fuzz target for the Quorvel widget: writes the input to a file, loads it
// once streamed from disk and once preloaded, plays a few frames on a manual
// clock and paints, offscreen. Checks what the widget promises about its
// state after a load that failed or succeeded.
#include "manualclock.h"
#include "quorvel.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kFrameSteps = 6;

[[noreturn]] void fail(const char *what, long long a = 0, long long b = 0)
{
    std::fprintf(stderr, "fuzz_quorvel: invariant broken: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fail(#cond __VA_OPT__(, ) __VA_ARGS__);                                                \
    } while (false)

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
            fail("cannot make a temporary folder");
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

void runOne(const QString &path, bool preload)
{
    ManualClock clock;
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Harness &h = harness();
    {
        QFile file(h.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the input file");
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    runOne(h.path, false);
    runOne(h.path, true);
    return 0;
}
