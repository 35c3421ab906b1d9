// SPDX-License-Identifier: MIT
// The parallel decoder against the single-threaded one: both decode the same
// input side by side, and after every call the canvases, the results (frame,
// status, dirty rect), the frame counts and the warnings must be equal. Frame
// after frame, in far jumps, after a rewind, from sources that allow
// concurrent reads and from one that does not; over generated animations
// (every disposal, clipping, transparency, local tables, interlacing and
// damage), the fixtures and the shared corpus's damaged files (skipped when
// absent).

#include "decodeall.h"
#include "gifbuilder.h"

#include "engine/parallel/threadpool.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <thread>

using namespace quorvel::core;
using namespace quorvel::test;

namespace {

QString corpusDir()
{
    const QString env = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    return env.isEmpty() ? QStringLiteral(QUORVEL_CORPUS_FALLBACK) : env;
}

QString fixturesDir()
{
    const QString env = qEnvironmentVariable("QUORVEL_FIXTURES_DIR");
    return env.isEmpty() ? QStringLiteral(QUORVEL_FIXTURES_FALLBACK) : env;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A random animation: canvas, frame rectangles (some clipped, some off the
// canvas or empty), every disposal, transparency, local tables, interlacing,
// and at most one kind of damage.
QByteArray randomAnimation(quint32 seed)
{
    QRandomGenerator rng(seed);
    const int width = rng.bounded(1, 140);
    const int height = rng.bounded(1, 100);
    const auto palette = [&](int entries) {
        QList<QRgb> colours;
        for (int i = 0; i < entries; ++i)
            colours << (0xFF000000u | rng.bounded(0x1000000));
        return colours;
    };
    const int globalEntries = rng.bounded(8) == 0 ? 0 : 2 << rng.bounded(8);
    GifBuilder b;
    b.header(width, height, palette(globalEntries));
    if (rng.bounded(2))
        b.loop(0);

    enum Damage { None, BadCode, EarlyEnd, Unterminated, CutFile };
    const Damage damage = rng.bounded(3) ? None : Damage(rng.bounded(1, 5));
    const int frames = rng.bounded(1, 14);
    const int damagedFrame = rng.bounded(frames);
    qsizetype cutAt = -1;
    for (int i = 0; i < frames; ++i) {
        const int disposal = rng.bounded(8);
        const int entries = rng.bounded(4) == 0 ? 2 << rng.bounded(8) : globalEntries;
        const int transparent = rng.bounded(3) == 0 ? rng.bounded(std::max(entries, 1) + 2) : -1;
        b.gce(disposal, rng.bounded(10), transparent);

        GifBuilder::Image im;
        const bool whole = i == 0 || rng.bounded(3) == 0;
        im.left = whole ? 0 : rng.bounded(width + 4);
        im.top = whole ? 0 : rng.bounded(height + 4);
        im.width = whole ? width : rng.bounded(width + 6);
        im.height = whole ? height : rng.bounded(height + 6);
        im.interlaced = rng.bounded(4) == 0;
        if (entries != globalEntries)
            im.localTable = palette(entries);
        int codeSize = 2;
        while ((1 << codeSize) < entries && codeSize < 8)
            ++codeSize;
        im.minCodeSize = codeSize;
        const int area = im.width * im.height;
        // Runs of one index, so that delta frames have long transparent runs.
        std::vector<std::uint8_t> indices;
        while (int(indices.size()) < area) {
            const auto index = std::uint8_t(rng.bounded(1 << codeSize));
            indices.insert(indices.end(), std::size_t(rng.bounded(1, 40)), index);
        }
        indices.resize(std::size_t(area));

        if (damage != None && i == damagedFrame && area > 1) {
            const std::size_t kept = std::size_t(rng.bounded(area));
            LzwWriter w(codeSize);
            w.literals({indices.begin(), indices.begin() + std::ptrdiff_t(kept)});
            if (damage == BadCode && w.nextFree() + 1 < (1u << w.width()))
                w.code(w.nextFree() + 1);
            else if (damage == EarlyEnd)
                w.code(w.endCode());
            im.lzw = w.finish();
            im.terminate = damage != Unterminated;
            if (damage == CutFile)
                cutAt = b.bytes().size() + 10 + rng.bounded(std::max<int>(1, int(kept) / 2));
        } else {
            im.indices = std::move(indices);
        }
        b.image(im);
        if (damage == Unterminated && i == damagedFrame)
            break;
    }
    b.trailer();
    const QByteArray bytes = b.bytes();
    return cutAt >= 0 ? bytes.left(cutAt) : bytes;
}

// Frames with megabytes of image data, which several threads join: a big
// first frame (interlaced or not) and a smaller one after it; with `cut`,
// the file ends inside the big frame's data.
// Many frames of random indices, with every disposal: enough that the
// parallel decoder's slots are taken again and again in one far jump.
QByteArray manyFrames(quint32 seed)
{
    QRandomGenerator rng(seed);
    const int width = 96, height = 64;
    GifBuilder b;
    b.header(width, height, distinctColours(64));
    for (int i = 0; i < 120; ++i) {
        GifBuilder::Image im;
        im.width = rng.bounded(1, width + 1);
        im.height = rng.bounded(1, height + 1);
        im.left = rng.bounded(width - im.width + 1);
        im.top = rng.bounded(height - im.height + 1);
        im.minCodeSize = 6;
        for (int p = 0; p < im.width * im.height; ++p)
            im.indices.push_back(std::uint8_t(rng.bounded(64)));
        b.gce(rng.bounded(4), 2, rng.bounded(3) == 0 ? rng.bounded(64) : -1);
        b.image(im);
    }
    b.trailer();
    return b.bytes();
}

QByteArray bigFrames(quint32 seed, bool interlaced, bool cut)
{
    QRandomGenerator rng(seed);
    const int width = 2000, height = 1400;
    GifBuilder b;
    b.header(width, height, distinctColours(256));
    const auto runs = [&](int area) {
        std::vector<std::uint8_t> indices;
        while (int(indices.size()) < area)
            indices.insert(
                indices.end(), std::size_t(rng.bounded(1, 6)), std::uint8_t(rng.bounded(256)));
        indices.resize(std::size_t(area));
        return indices;
    };
    GifBuilder::Image first;
    first.width = width;
    first.height = height;
    first.interlaced = interlaced;
    first.minCodeSize = 8;
    first.indices = runs(width * height);
    b.gce(1, 5, 3);
    b.image(first);
    const qsizetype firstEnds = b.bytes().size();
    GifBuilder::Image second;
    second.left = 100;
    second.top = 50;
    second.width = 600;
    second.height = 400;
    second.minCodeSize = 8;
    second.indices = runs(600 * 400);
    b.gce(2, 5, 7);
    b.image(second);
    b.trailer();
    const QByteArray bytes = b.bytes();
    return cut ? bytes.left(firstEnds * 3 / 5) : bytes;
}

enum class Reads {
    Concurrent, // MemorySource: every thread reads what it decodes
    OneThread, // read in 4 KiB pieces by a source that allows no concurrent reads
};

// One decoder and its canvas (with a margin, and filled with junk, as a
// caller may hand it over).
struct Side {
    Side(const QByteArray &gif, Reads reads, PixelOrder order)
    {
        std::unique_ptr<ByteSource> source = reads == Reads::Concurrent
            ? memorySource(gif)
            : std::make_unique<ChunkedSource>(gif, 4096);
        decoder = GifDecoder::open(std::move(source), Limits{}, &error);
        if (!decoder)
            return;
        view.width = decoder->width();
        view.height = decoder->height();
        view.stride = (std::size_t(view.width) + 3) * 4;
        view.order = order;
        pixels.assign(view.stride * (view.height + 1), std::byte{0x5A});
        view.pixels = pixels.data();
    }

    std::unique_ptr<GifDecoder> decoder;
    ErrorInfo error;
    std::vector<std::byte> pixels;
    CanvasView view;
};

QString describe(const DecodeResult &r, const GifDecoder &d)
{
    const Rect &dirty = r.dirty;
    return QStringLiteral("status %1, frame %2, dirty %3,%4 %5x%6, %7 frames, warnings [%8]")
        .arg(int(r.status))
        .arg(r.frameIndex)
        .arg(dirty.left)
        .arg(dirty.top)
        .arg(dirty.width)
        .arg(dirty.height)
        .arg(d.frameCount())
        .arg(warningTexts(d.warnings()).join(QStringLiteral(", ")));
}

// The first canvas row where the two differ, or -1.
int firstDifferentRow(const Side &a, const Side &b)
{
    const std::size_t bytes = std::size_t(a.view.width) * 4;
    for (std::uint32_t y = 0; y < a.view.height; ++y) {
        const std::size_t at = std::size_t(y) * a.view.stride;
        if (std::memcmp(a.pixels.data() + at, b.pixels.data() + at, bytes) != 0)
            return int(y);
    }
    return -1;
}

Rect unite(const Rect &a, const Rect &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const std::uint32_t left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    return {left, top, std::max(a.left + a.width, b.left + b.width) - left,
        std::max(a.top + a.height, b.top + b.height) - top};
}

// Draws frames on the single-threaded side up to `last` (or its end), as
// decodeThrough() does, with decodeNext() calls.
DecodeResult stepTo(Side &side, std::size_t last)
{
    DecodeResult result;
    Rect dirty;
    do {
        result = side.decoder->decodeNext(side.view);
        dirty = unite(dirty, result.dirty);
    } while (result.status == DecodeStatus::Ok && result.frameIndex < last);
    result.dirty = dirty;
    return result;
}

} // namespace

Q_DECLARE_METATYPE(Reads)

class TestParallel : public QObject {
    Q_OBJECT

private slots:
    void poolRunsEveryThreadOnce();
    void sameFrames_data();
    void sameFrames();
    void shortWorkStaysOnOneThread();
};

void TestParallel::poolRunsEveryThreadOnce()
{
    for (unsigned threads : {1u, 2u, 7u}) {
        ThreadPool pool(threads);
        QCOMPARE(pool.threadCount(), threads);
        std::vector<std::atomic<int>> calls(threads);
        std::atomic<bool> callerIsZero{true};
        const std::thread::id caller = std::this_thread::get_id();
        // Two threads share the pool: their jobs run one after another.
        auto runMany = [&](int jobs) {
            for (int i = 0; i < jobs; ++i)
                pool.run([&](unsigned t) {
                    calls[t].fetch_add(1);
                    if (t == 0 && std::this_thread::get_id() != caller)
                        callerIsZero = false;
                });
        };
        std::thread other([&] {
            for (int i = 0; i < 200; ++i)
                pool.run([&](unsigned t) { calls[t].fetch_add(1); });
        });
        runMany(300);
        other.join();
        for (unsigned t = 0; t < threads; ++t)
            QCOMPARE(calls[t].load(), 500);
        QVERIFY(callerIsZero);
    }
    QVERIFY(ThreadPool::availableCpus() >= 1);
}

void TestParallel::sameFrames_data()
{
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<bool>("smallestWindow");
    // Each row with its own pool size and kind of source, so that the table
    // covers them all without decoding every file in every combination.
    int row = 0;
    auto add = [&](const QString &name, const QByteArray &gif) {
        QTest::newRow(qPrintable(name))
            << gif << unsigned(2 + row % 7) << (row % 2 ? Reads::OneThread : Reads::Concurrent)
            << false;
        ++row;
    };
    for (quint32 seed = 1; seed <= 80; ++seed)
        add(QStringLiteral("generated %1").arg(seed), randomAnimation(seed));
    // Slots taken again every few frames: a band must read what it needs of
    // a frame's slot before it moves on (ThreadSanitizer sees it otherwise).
    for (quint32 seed = 1; seed <= 16; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("generated %1, smallest window").arg(seed)))
            << randomAnimation(seed) << unsigned(2 + seed % 3) << Reads::Concurrent << true;
    for (quint32 seed = 1; seed <= 4; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("many frames %1, smallest window").arg(seed)))
            << manyFrames(seed) << unsigned(3 + seed % 2) << Reads::Concurrent << true;
    for (const bool cut : {false, true}) {
        for (const bool interlaced : {false, true}) {
            // Twice each, so that both kinds of source read them.
            for (int i = 0; i < 2; ++i)
                add(QStringLiteral("megabytes of data%1%2 %3")
                        .arg(interlaced ? QStringLiteral(", interlaced") : QString(),
                            cut ? QStringLiteral(", file cut inside") : QString())
                        .arg(i),
                    bigFrames(quint32(1 + i), interlaced, cut));
        }
    }
    // The corpus's real files are compared frame by frame in the differential
    // test and in far jumps by the fuzz targets' replays; its damaged ones here.
    const QStringList folders = {fixturesDir() + QStringLiteral("/gif"),
        fixturesDir() + QStringLiteral("/tools"), corpusDir() + QStringLiteral("/robustness")};
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            qInfo("no folder \"%s\": its files are left out", qPrintable(dir.absolutePath()));
        for (const QString &name : dir.entryList({QStringLiteral("*.gif")}, QDir::Files))
            add(dir.dirName() + QLatin1Char('/') + name, readAll(dir.filePath(name)));
    }
}

void TestParallel::sameFrames()
{
    QFETCH(QByteArray, gif);
    QFETCH(unsigned, threads);
    QFETCH(Reads, reads);
    QFETCH(bool, smallestWindow);
    TestHooks hooks = TestHooks::everyPath();
    hooks.smallestWindow = smallestWindow;
    const PixelOrder order = gif.size() % 2 ? PixelOrder::BGRA : PixelOrder::RGBA;
    ThreadPool pool(threads);

    // Frame after frame, then the first frames again after a rewind.
    Side one(gif, reads, order);
    Side many(gif, reads, order);
    QCOMPARE(bool(many.decoder), bool(one.decoder));
    if (!one.decoder)
        return;
    many.decoder->setThreadPool(&pool);
    many.decoder->setTestHooks(hooks);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t call = 0;; ++call) {
            const DecodeResult want = one.decoder->decodeNext(one.view);
            const DecodeResult seen = many.decoder->decodeNext(many.view);
            const QString at = QStringLiteral("pass %1 call %2: ").arg(pass).arg(call);
            QCOMPARE(at + describe(seen, *many.decoder), at + describe(want, *one.decoder));
            const int row = firstDifferentRow(one, many);
            QVERIFY2(row < 0, qPrintable(at + QStringLiteral("canvas row %1 differs").arg(row)));
            if (want.status != DecodeStatus::Ok || (pass == 1 && call == 2))
                break;
        }
        one.decoder->rewind();
        many.decoder->rewind();
    }

    // Far jumps: to a third, to two thirds, past the end.
    Side jumpOne(gif, reads, order);
    Side jumpMany(gif, reads, order);
    jumpMany.decoder->setThreadPool(&pool);
    jumpMany.decoder->setTestHooks(hooks);
    const std::size_t frames = jumpOne.decoder->frameCount();
    for (std::size_t target : {frames / 3, 2 * frames / 3, frames + 5}) {
        if (target < jumpOne.decoder->nextFrameIndex())
            continue;
        const DecodeResult want = stepTo(jumpOne, target);
        const DecodeResult seen = jumpMany.decoder->decodeThrough(jumpMany.view, target);
        const QString at = QStringLiteral("jump to %1: ").arg(target);
        QCOMPARE(at + describe(seen, *jumpMany.decoder), at + describe(want, *jumpOne.decoder));
        const int row = firstDifferentRow(jumpOne, jumpMany);
        QVERIFY2(row < 0, qPrintable(at + QStringLiteral("canvas row %1 differs").arg(row)));
        if (want.status != DecodeStatus::Ok)
            break;
    }
}

// A decoder left to decide keeps work far under the pool's threshold on the
// calling thread, however its timings scale the guess; the hooks force the pool.
void TestParallel::shortWorkStaysOnOneThread()
{
    ThreadPool pool(4);
    const QByteArray gif = randomAnimation(3);
    for (const bool forced : {false, true}) {
        Side side(gif, Reads::Concurrent, PixelOrder::RGBA);
        QVERIFY(side.decoder);
        side.decoder->setThreadPool(&pool);
        if (forced)
            side.decoder->setTestHooks(TestHooks::everyPath());
        for (int pass = 0; pass < 3; ++pass) {
            const DecodeResult r = side.decoder->decodeThrough(side.view, ~std::size_t(0));
            QCOMPARE(r.status, DecodeStatus::LastFrame);
            QCOMPARE(side.decoder->lastCallUsedThreads(), forced);
            side.decoder->rewind();
        }
    }
}

QTEST_GUILESS_MAIN(TestParallel)
#include "tst_parallel.moc"
