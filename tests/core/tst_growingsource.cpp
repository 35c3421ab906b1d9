// SPDX-License-Identifier: MIT
// The growing in-memory source: bytes appended in any slicing read back as
// they went in, across its blocks; a read past what has arrived says "not
// yet" until the end is known; the size limit holds its memory near it; and
// readers on other threads see only bytes that have arrived. A decoder on it
// lists and draws each frame once its data has arrived, as a decoder of the
// whole file draws it, and so does one whose scan goes on in steps.

#include "decodeall.h"
#include "engine/io/growingsource.h"
#include "gifbuilder.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace quorvel::core;
using namespace quorvel::test;

namespace {

// Taken from the source itself, so the sizes below stay on and around a block boundary if the
// block size changes.
constexpr std::size_t kBlock = GrowingSource::kBlockBytes;
// As the limit of a scan step this is the largest 64-bit value, so a step ends at the end of the
// data or at an error, not at the limit.
constexpr std::uint64_t kAll = ~std::uint64_t(0);

// The same seed gives the same bytes on each run and platform, since the standard fixes the output
// of mt19937, so a failure can be repeated.
std::vector<std::byte> noise(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::byte> out(n);
    for (auto &b : out)
        b = std::byte(random() & 0xff);
    return out;
}

// Eight frames over three colour tables, a loop and a comment of several
// sub-blocks, one frame interlaced, one restoring the previous canvas.
QByteArray eightFrames()
{
    // Four entries, which is why the indices below are taken modulo 4.
    const QList<QRgb> table{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    GifBuilder gif;
    gif.header(8, 6, table).loop(0).extension(0xFE, QByteArray(700, 'c'));
    for (int i = 0; i < 8; ++i) {
        GifBuilder::Image im;
        // Each frame starts at a shifted corner and still reaches the right and bottom edges.
        // Frame 5, for example, has left 2 and top 1, so it is 6 by 5 with 30 indices.
        im.left = i % 3;
        im.top = i % 2;
        im.width = 8 - im.left;
        im.height = 6 - im.top;
        // Neighbouring pixels differ and each frame starts elsewhere in the cycle: frame 1 begins
        // 1, 0, 3, 2. A shifted or swapped row therefore shows.
        for (int p = 0; p < im.width * im.height; ++p)
            im.indices.push_back(std::uint8_t((p * 7 + i) % 4));
        im.interlaced = i == 3;
        if (i == 5)
            im.localTable = {0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040};
        gif.gce(i == 6 ? 3 : 1, 5 + i, i == 2 ? 1 : -1).image(im);
    }
    return gif.trailer();
}

// Two frames of noise, each larger than one of the source's blocks.
QByteArray bigFrames()
{
    QList<QRgb> table;
    // No two entries are equal, as red alone runs from 0 to 255, so a wrong index changes the
    // picture.
    for (int i = 0; i < 256; ++i)
        table << qRgb(i, 255 - i, i / 2);
    GifBuilder gif;
    gif.header(300, 300, table);
    std::mt19937 random(5);
    for (int i = 0; i < 2; ++i) {
        GifBuilder::Image im;
        im.width = 300;
        im.height = 300;
        im.minCodeSize = 8;
        // Random indices hardly compress, which keeps the 90,000 of each frame large in the file.
        // Cutting the random number to 8 bits keeps it within the 256 colours.
        for (int p = 0; p < 300 * 300; ++p)
            im.indices.push_back(std::uint8_t(random()));
        gif.image(im);
    }
    return gif.trailer();
}

// Where the Graphic Control Extension of frame `frame` begins.
qsizetype graphicControlAt(const QByteArray &gif, int frame)
{
    // Starting at -1 makes the first search begin at byte 0, and each later one begins a byte
    // after the last match. The file must hold more than `frame` such extensions: a miss sets -1
    // again, and the next search would start over from the beginning.
    qsizetype at = -1;
    for (int f = 0; f <= frame; ++f)
        at = gif.indexOf(QByteArray("\x21\xF9\x04", 3), at + 1);
    return at;
}

// A file that can't be opened comes back as an empty array, which the test using it turns into a
// failed row rather than a skipped one.
QByteArray fixtureBytes(const char *name)
{
    QFile file(
        qEnvironmentVariable("QUORVEL_FIXTURES_DIR", QStringLiteral(QUORVEL_FIXTURES_FALLBACK))
        + QStringLiteral("/gif/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::byte> readBack(GrowingSource &source, std::uint64_t offset, std::size_t n)
{
    std::vector<std::byte> out(n);
    const std::int64_t got = source.readAt(offset, out);
    // The sign is tested before the cast, because a negative result turned into size_t would ask
    // for a huge vector. An error or an end of data thus reads as no bytes.
    out.resize(got > 0 ? std::size_t(got) : 0);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the test of the same name, which then runs once per row.
class TestGrowingSource : public QObject {
    Q_OBJECT

private slots:
    void readsBackWhatArrived_data();
    void readsBackWhatArrived();
    void endsOfARead_data();
    void endsOfARead();
    void limitHoldsMemoryNearIt();
    void readersOnOtherThreadsSeeOnlyArrivedBytes();
    void framesAsTheyArrive_data();
    void framesAsTheyArrive();
};

void TestGrowingSource::readsBackWhatArrived_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("1 byte") << 1;
    QTest::newRow("13 bytes") << 13;
    QTest::newRow("787 bytes") << 787;
    QTest::newRow("one block") << int(kBlock);
    QTest::newRow("a block and one byte") << int(kBlock + 1);
    // Must match the amount of noise the test appends, so that a single append carries it all.
    QTest::newRow("everything at once") << int(3 * kBlock + 5);
}

void TestGrowingSource::readsBackWhatArrived()
{
    QFETCH(int, piece);
    const auto bytes = noise(3 * kBlock + 5, 1);
    // The limit has to exceed the 3 * kBlock + 5 bytes appended, or an append would be refused.
    GrowingSource source(1 << 20);
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(piece)) {
        // The last piece may be short: with pieces of kBlock + 1, three go in whole and the fourth
        // has 2 bytes.
        const std::size_t n = std::min<std::size_t>(std::size_t(piece), bytes.size() - at);
        QCOMPARE(source.append(std::span(bytes).subspan(at, n)), GrowingSource::Appended::Yes);
        QCOMPARE(source.size(), at + n);
    }
    source.finish(GrowingSource::End::Complete);
    // Reads that start and end inside a block, across one and across several.
    for (const auto &[offset, n] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 10}, {kBlock - 3, 7}, {5, 2 * kBlock + 9}, {0, bytes.size()}}) {
        // The read at kBlock - 3 takes 3 bytes from the first block and 4 from the second; the one
        // at 5 crosses two boundaries.
        const auto got = readBack(source, offset, n);
        // The comparison covers only the bytes that came back, so the length is checked too;
        // without it a short read would pass.
        QVERIFY2(std::equal(got.begin(), got.end(), bytes.begin() + std::ptrdiff_t(offset))
                && got.size() == n,
            qPrintable(QStringLiteral("%1 bytes at %2").arg(n).arg(offset)));
    }
    // A read past the end gives what is there.
    QCOMPARE(readBack(source, bytes.size() - 4, 100).size(), std::size_t(4));
}

void TestGrowingSource::endsOfARead_data()
{
    QTest::addColumn<GrowingSource::End>("end");
    // What a read at or beyond the last byte returns for each way the data can end.
    QTest::addColumn<qint64>("past");
    QTest::newRow("open: not yet") << GrowingSource::End::Open << qint64(ByteSource::kNotYet);
    QTest::newRow("complete: end of data") << GrowingSource::End::Complete << qint64(0);
    QTest::newRow("failed: read error") << GrowingSource::End::Failed << qint64(-1);
}

void TestGrowingSource::endsOfARead()
{
    QFETCH(GrowingSource::End, end);
    QFETCH(qint64, past);
    const auto bytes = noise(100, 2);
    GrowingSource source(1000);
    // With nothing appended and the end unknown, even a read of no bytes answers "not yet" instead
    // of 0, which would mean the end of data.
    QCOMPARE(source.readAt(0, std::span<std::byte>()), qint64(ByteSource::kNotYet));
    source.append(bytes);
    // In the first row this passes Open, which must leave the source open, so that the later
    // finish can still complete it.
    source.finish(end);
    QCOMPARE(source.end(), end);
    std::vector<std::byte> out(50);
    // A read that begins before the end gives the bytes there, short.
    QCOMPARE(source.readAt(60, out), qint64(40));
    // Offset 100 is the first one past the data and 5000 lies far beyond; both must give the same
    // answer.
    QCOMPARE(source.readAt(100, out), past);
    QCOMPARE(source.readAt(5000, out), past);
    // Once ended, it stays so and takes no more.
    source.finish(GrowingSource::End::Complete);
    source.append(bytes);
    // The first real ending wins: Failed is not overwritten by Complete, while a source still open
    // becomes Complete.
    QCOMPARE(source.end(), end == GrowingSource::End::Open ? GrowingSource::End::Complete : end);
    QCOMPARE(source.size(), std::uint64_t(100));
}

void TestGrowingSource::limitHoldsMemoryNearIt()
{
    // An endless writer in 4 KiB pieces, as a device is read.
    const std::uint64_t limit = 16 * kBlock + 100;
    GrowingSource source(limit);
    const auto piece = noise(4096, 3);
    GrowingSource::Appended result = GrowingSource::Appended::Yes;
    int pieces = 0;
    // The count only stops the loop if the source never refuses; the limit should end it long
    // before.
    while (result == GrowingSource::Appended::Yes && pieces < 10000) {
        result = source.append(piece);
        ++pieces;
    }
    QCOMPARE(result, GrowingSource::Appended::TooLarge);
    // Nobody called finish here: the refused append itself ends the source.
    QCOMPARE(source.end(), GrowingSource::End::Failed);
    // The source stops less than one 4096-byte piece short of its limit, so it neither overshoots
    // nor gives up early.
    QVERIFY(source.size() <= limit && source.size() + piece.size() > limit);
    QVERIFY2(source.memoryBytes() <= limit + kBlock + 4096,
        qPrintable(QStringLiteral("%1 bytes held").arg(source.memoryBytes())));
    // What arrived stays readable; past it the data failed.
    std::vector<std::byte> out(8);
    QCOMPARE(source.readAt(source.size() - 8, out), qint64(8));
    QCOMPARE(source.readAt(source.size(), out), qint64(-1));
}

void TestGrowingSource::readersOnOtherThreadsSeeOnlyArrivedBytes()
{
    const auto bytes = noise(40 * kBlock + 77, 4);
    GrowingSource source(bytes.size());
    // Readers only raise this flag, and the main thread checks it after joining them. A check that
    // returned early while they run would destroy joinable threads, which terminates the program.
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // The loop variable is captured by value because it changes while the threads start; the
        // rest is shared by reference and outlives them thanks to the joins.
        readers.emplace_back([&, r] {
            std::mt19937 random{unsigned(r)};
            std::vector<std::byte> out(3000);
            for (;;) {
                // Read before the size and the bytes, so that a reader which sees the end makes
                // one more check with all the data there before it leaves.
                const bool ended = source.end() == GrowingSource::End::Complete;
                const std::uint64_t arrived = source.size();
                if (arrived > 0) {
                    // The offset lies below a size already announced, so at least one byte must
                    // come back, however much is appended meanwhile.
                    const std::uint64_t offset = random() % arrived;
                    const std::int64_t got = source.readAt(offset, out);
                    if (got <= 0
                        || !std::equal(
                            out.begin(), out.begin() + got, bytes.begin() + std::ptrdiff_t(offset)))
                        wrong = true;
                }
                if (ended || wrong)
                    break;
            }
        });
    }
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        source.append(std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
    // Readers loop until they see this ending, so without it the joins would wait forever.
    source.finish(GrowingSource::End::Complete);
    for (auto &t : readers)
        t.join();
    QVERIFY(!wrong);
}

enum class Feed { Growing, FileInSteps };
Q_DECLARE_METATYPE(Feed)

void TestGrowingSource::framesAsTheyArrive_data()
{
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<int>("piece"); // bytes appended, or scanned, at a time
    QTest::addColumn<int>("cut"); // the data ends there (-1: the whole file)

    const QByteArray eight = eightFrames();
    const QByteArray big = bigFrames();
    for (const int piece : {1, 97, 4096}) {
        QTest::addRow("eight frames, growing by %d", piece)
            << eight << Feed::Growing << piece << -1;
        QTest::addRow("eight frames, scanned %d at a time", piece)
            << eight << Feed::FileInSteps << piece << -1;
    }
    // The extension takes 8 bytes, the image descriptor 10, the code size and the first sub-block
    // length one each, so the data stops just before the frame's first compressed byte.
    QTest::newRow("eight frames, cut inside frame 4")
        << eight << Feed::Growing << 13 << int(graphicControlAt(eight, 4) + 20);
    QTest::newRow("eight frames, cut inside the comment") << eight << Feed::Growing << 13 << 300;
    QTest::newRow("eight frames, cut before the trailer")
        << eight << Feed::Growing << 13 << int(eight.size() - 1);
    // The signature and screen descriptor take 13 bytes, so 9 end halfway through the height and
    // no frame can be listed.
    QTest::newRow("eight frames, cut inside the header") << eight << Feed::Growing << 2 << 9;
    QTest::newRow("big frames, growing by 1000") << big << Feed::Growing << 1000 << -1;
    QTest::newRow("big frames, growing by 70000") << big << Feed::Growing << 70000 << -1;
    // The two frames are about equally long, so three quarters of the file falls midway through
    // the second.
    QTest::newRow("big frames, cut inside frame 1")
        << big << Feed::Growing << 5000 << int(big.size() * 3 / 4);
    QTest::newRow("big frames, scanned 100 at a time") << big << Feed::FileInSteps << 100 << -1;
    for (const char *name :
        {"gs-disposal.gif", "gs-interlaced.gif", "im-loop3.gif", "gs-truncated.gif"}) {
        QTest::addRow("%s, growing by 5", name) << fixtureBytes(name) << Feed::Growing << 5 << -1;
        QTest::addRow("%s, scanned 1 at a time", name)
            << fixtureBytes(name) << Feed::FileInSteps << 1 << -1;
    }
}

void TestGrowingSource::framesAsTheyArrive()
{
    QFETCH(QByteArray, gif);
    QFETCH(Feed, feed);
    QFETCH(int, piece);
    QFETCH(int, cut);
    QVERIFY(!gif.isEmpty());
    if (cut >= 0)
        gif.truncate(cut);
    // The reference is made from the same bytes after any cut, so a truncated file is compared
    // with its own errors, warnings and frames.
    const Decoded whole = decodeAll(memorySource(gif));

    // Shared, because the test goes on appending while the decoder owns a reader on the same
    // source.
    auto growing = std::make_shared<GrowingSource>(std::uint64_t(gif.size()));
    std::unique_ptr<GifDecoder> decoder;
    ErrorInfo error;
    // Opened before any byte has arrived, which must succeed; errors in the data come later, from
    // the scan.
    if (feed == Feed::Growing)
        decoder = GifDecoder::open(std::make_unique<SharedGrowingReader>(growing), {}, &error);
    else
        decoder = GifDecoder::open(memorySource(gif), {}, &error, OpenScan::FirstFrame);
    if (!decoder) {
        // Only a file that fails to open at all fails before its data has arrived.
        QVERIFY(feed == Feed::FileInSteps);
        QCOMPARE(int(error.code), int(whole.error.code));
        return;
    }

    QImage canvas;
    CanvasView view;
    QList<DecodeResult> results;
    std::size_t listed = 0;
    // Draws every frame listed so far, each as the whole file's.
    auto drawListed = [&] {
        // A frame once listed may not vanish as the scan goes on. A failed check in here leaves
        // only the lambda, which is why the loops below ask whether the test has failed.
        QVERIFY(decoder->frameCount() >= listed);
        listed = decoder->frameCount();
        if (listed == 0)
            return;
        // The size is known only once a frame is listed, so the canvas is made then. It is kept
        // between calls, since later frames draw over earlier ones.
        if (canvas.isNull()) {
            QCOMPARE(int(decoder->width()), whole.width);
            QCOMPARE(int(decoder->height()), whole.height);
            canvas = QImage(whole.width, whole.height, QImage::Format_RGBA8888);
            view = {reinterpret_cast<std::byte *>(canvas.bits()), decoder->width(),
                decoder->height(), std::size_t(canvas.bytesPerLine()), PixelOrder::RGBA};
        }
        for (;;) {
            const DecodeResult r = decoder->decodeNext(view);
            if (!r.drawn())
                break;
            // Results are appended after the checks, so their count is the index of the frame just
            // drawn. The bound is tested before that index is used.
            const auto n = qsizetype(results.size());
            QVERIFY2(n < whole.results.size(), "no more frames than the whole file");
            QVERIFY(r.dirty == whole.results[n].dirty);
            QVERIFY(r.damage == whole.results[n].damage);
            // The last frame listed may be the last of all before the scan knows it.
            QVERIFY(r.status == whole.results[n].status
                || (r.status == DecodeStatus::Ok
                    && whole.results[n].status == DecodeStatus::LastFrame));
            QCOMPARE(canvas, whole.canvases[n]);
            results << r;
            if (r.status == DecodeStatus::LastFrame)
                break;
        }
    };

    ErrorInfo scanError;
    if (feed == Feed::Growing) {
        for (qsizetype at = 0; at < gif.size(); at += piece) {
            const qsizetype n = std::min<qsizetype>(piece, gif.size() - at);
            growing->append(std::as_bytes(std::span(gif.constData() + at, std::size_t(n))));
            // Done only with the trailer (the last byte) or an error.
            const ScanProgress progress = decoder->continueScan(kAll, &scanError);
            // For a scan finishing without an error, at + n is the end of the piece just appended
            // and must be the end of the file.
            QVERIFY(progress != ScanProgress::Done || scanError || at + n == gif.size());
            drawListed();
            if (QTest::currentTestFailed())
                return;
        }
        growing->finish(GrowingSource::End::Complete);
        // For cut data only finish tells the scan that nothing more will come, so it must now stop
        // waiting and report its result.
        QVERIFY(decoder->continueScan(kAll, &scanError) == ScanProgress::Done);
    } else {
        drawListed();
        while (decoder->scanProgress() != ScanProgress::Done) {
            // All bytes are in memory, so between steps the scan may only be paused by its limit,
            // never waiting for data.
            QVERIFY(decoder->scanProgress() == ScanProgress::Paused);
            decoder->continueScan(std::uint64_t(piece), &scanError);
            drawListed();
            if (QTest::currentTestFailed())
                return;
        }
    }
    QCOMPARE(int(scanError.code), int(whole.error.code));
    // The last step may have listed more frames once the end was known, so they are drawn before
    // the totals are compared.
    drawListed();
    QCOMPARE(results.size(), whole.results.size());
    QCOMPARE(int(decoder->frameCount()), int(whole.frames.size()));
    QCOMPARE(warningTexts(decoder->warnings()), whole.warnings);
    if (!whole.error)
        QVERIFY(decoder->loopCount() == whole.loopCount);
}

// This macro creates no application object, so a test added here can't rely on one, or on an event
// loop.
QTEST_APPLESS_MAIN(TestGrowingSource)
#include "tst_growingsource.moc"
