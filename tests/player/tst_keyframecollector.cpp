// SPDX-License-Identifier: MIT
// Collecting key frames over a whole file on workers, from the inside: the
// tasks run here, one step at a time, when the test says.
#include "gifbuilder.h"
#include "movie/keyframecollector.h"

#include "engine/io/bytesource.h"

#include <QTest>

#include <deque>

namespace core = quorvel::core;
using quorvel::test::GifBuilder;

namespace {

constexpr int kSide = 16;
constexpr int kFrames = 12;

// kFrames frames, frame i filling a band of the canvas with colour i and
// keeping what earlier frames drew, so that each canvas depends on them all.
QByteArray animation()
{
    QList<QRgb> colours;
    for (int i = 0; i < 16; ++i)
        colours << qRgb(i * 16, 255 - i * 16, i * 8);
    GifBuilder gif;
    gif.header(kSide, kSide, colours).loop(0);
    for (int i = 0; i < kFrames; ++i) {
        GifBuilder::Image frame;
        frame.top = i;
        frame.width = kSide;
        frame.height = kSide - i;
        frame.minCodeSize = 4;
        frame.indices.assign(std::size_t(frame.width) * std::size_t(frame.height), std::uint8_t(i));
        gif.gce(1, 10).image(frame);
    }
    return gif.trailer().bytes();
}

class HeldTasks final : public TaskRunner {
public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    // Runs the tasks posted, and those they post, up to limit of them.
    int runAll(int limit = 1000)
    {
        int ran = 0;
        while (!tasks.empty() && ran < limit) {
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            task();
            ++ran;
        }
        return ran;
    }
    std::deque<std::function<void()>> tasks;
};

struct Fixture {
    QByteArray bytes = animation();
    std::unique_ptr<core::GifDecoder> decoder;
    QList<QImage> expected; // the canvas after each frame, decoded in order
    std::vector<KeyFrames::Frame> taken; // a key frame after each frame

    Fixture()
    {
        decoder = core::GifDecoder::open(source(), core::Limits{}, nullptr);
        QImage canvas(kSide, kSide, QImage::Format_RGBA8888);
        const core::CanvasView view{reinterpret_cast<std::byte *>(canvas.bits()), kSide, kSide,
            std::size_t(canvas.bytesPerLine()), core::PixelOrder::RGBA};
        for (int i = 0; i < kFrames; ++i) {
            if (!decoder->decodeNext(view).drawn())
                break;
            expected << canvas.copy();
            taken.push_back(KeyFrames::take(canvas, *decoder).value());
        }
    }
    std::unique_ptr<core::ByteSource> source() const
    {
        return std::make_unique<core::MemorySource>(std::span(
            reinterpret_cast<const std::byte *>(bytes.constData()), std::size_t(bytes.size())));
    }
    KeyFrameCollector::Start start(int spacing, std::size_t knownFrames = kFrames, int from = 0)
    {
        KeyFrameCollector::Start start;
        start.source = source();
        for (std::size_t i = 0; i < knownFrames; ++i)
            start.frames.push_back(decoder->frame(i));
        start.width = start.height = kSide;
        start.format = QImage::Format_RGBA8888;
        start.order = core::PixelOrder::RGBA;
        start.spacing = spacing;
        start.pendingBytes = 1 << 20;
        start.fromIndex = from;
        if (from > 0)
            start.from = std::move(taken[std::size_t(from)]);
        return start;
    }
};

QList<int> indices(const std::vector<KeyFrameCollector::Found> &found)
{
    QList<int> list;
    for (const auto &[index, frame] : found)
        list << index;
    return list;
}

} // namespace

class TestKeyFrameCollector : public QObject {
    Q_OBJECT
private slots:
    void wholeFile_data();
    void wholeFile();
    void changedFileGivesNothing();
    void cancelStopsAndSilences();
    void waitsForRoom();
};

void TestKeyFrameCollector::wholeFile_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("knownFrames"); // what the movie's decoder knows
    QTest::addColumn<int>("from"); // the key frame the movie has kept up to
    QTest::addColumn<QList<int>>("wanted");

    QTest::newRow("every frame") << 1 << kFrames << 0
                                 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("every third") << 3 << kFrames << 0 << QList<int>{3, 6, 9};
    QTest::newRow("every fifth") << 5 << kFrames << 0 << QList<int>{5, 10};
    QTest::newRow("spacing past the end") << 20 << kFrames << 0 << QList<int>{};
    QTest::newRow("none") << 0 << kFrames << 0 << QList<int>{};
    // The movie found the frames after the fifth damaged: none beyond it.
    QTest::newRow("movie knows five frames") << 2 << 5 << 0 << QList<int>{2, 4};
    QTest::newRow("on from the movie's sixth") << 3 << kFrames << 6 << QList<int>{9};
    QTest::newRow("on from the movie's second")
        << 1 << kFrames << 2 << QList<int>{3, 4, 5, 6, 7, 8, 9, 10, 11};
}

// Each key frame, put back, gives the canvas and the decoder as decoding
// every frame from frame 0 does.
void TestKeyFrameCollector::wholeFile()
{
    QFETCH(int, spacing);
    QFETCH(int, knownFrames);
    QFETCH(int, from);
    QFETCH(QList<int>, wanted);
    Fixture fixture;
    QCOMPARE(fixture.expected.size(), kFrames);
    HeldTasks tasks;
    int readyCalls = 0;
    auto collector = KeyFrameCollector::start(
        tasks, fixture.start(spacing, std::size_t(knownFrames), from), [&] { ++readyCalls; });
    QVERIFY(!collector->finished());
    tasks.runAll();
    QVERIFY(collector->finished());
    std::vector<KeyFrameCollector::Found> found = collector->take();
    QCOMPARE(indices(found), wanted);
    QCOMPARE(readyCalls, wanted.isEmpty() ? 0 : 1);

    KeyFrames keys;
    keys.reset(std::uint64_t(kSide) * kSide * 4, knownFrames, 1 << 20, spacing);
    keys.activate();
    for (auto &[index, frame] : found)
        keys.adopt(index, std::move(frame));
    QImage canvas(kSide, kSide, QImage::Format_RGBA8888);
    for (const int index : wanted) {
        canvas.fill(Qt::black);
        QVERIFY2(keys.restore(index, canvas, *fixture.decoder), qPrintable(QString::number(index)));
        QCOMPARE(fixture.decoder->nextFrameIndex(), std::size_t(index) + 1);
        QVERIFY2(canvas == fixture.expected[index], qPrintable(QString::number(index)));
    }
}

// A scan that finds other frames than the movie's (the file changed on disk
// in between) must not hand the movie canvases of another animation.
void TestKeyFrameCollector::changedFileGivesNothing()
{
    Fixture fixture;
    KeyFrameCollector::Start start = fixture.start(2);
    start.frames[7].imageDataOffset += 1;
    HeldTasks tasks;
    auto collector = KeyFrameCollector::start(tasks, std::move(start), {});
    QCOMPARE(tasks.runAll(), 1);
    QVERIFY(collector->finished());
    QVERIFY(collector->take().empty());
}

void TestKeyFrameCollector::cancelStopsAndSilences()
{
    Fixture fixture;
    HeldTasks tasks;
    int readyCalls = 0;
    auto collector = KeyFrameCollector::start(tasks, fixture.start(1), [&] { ++readyCalls; });
    QCOMPARE(tasks.runAll(2), 2);
    QCOMPARE(indices(collector->take()), (QList<int>{1, 2}));
    QCOMPARE(readyCalls, 1);
    collector->cancel();
    QCOMPARE(tasks.runAll(), 1);
    QVERIFY(collector->finished());
    QVERIFY(collector->take().empty());
    QCOMPARE(readyCalls, 1);
}

// Key frames not yet taken hold at most what the movie allows: the
// collector waits until they are taken, then goes on where it stood, and a
// cancel while it waits still ends it.
void TestKeyFrameCollector::waitsForRoom()
{
    Fixture fixture;
    KeyFrameCollector::Start start = fixture.start(1);
    start.pendingBytes = 1; // any one key frame fills it
    HeldTasks tasks;
    auto collector = KeyFrameCollector::start(tasks, std::move(start), {});
    QCOMPARE(tasks.runAll(), 2); // a key frame, then the wait
    QCOMPARE(indices(collector->take()), QList<int>{1});
    QCOMPARE(tasks.runAll(), 2);
    QCOMPARE(indices(collector->take()), QList<int>{2});
    QCOMPARE(tasks.runAll(), 2);
    QVERIFY(!collector->finished());
    collector->cancel();
    QCOMPARE(tasks.runAll(), 1);
    QVERIFY(collector->finished());
    QCOMPARE(indices(collector->take()), QList<int>{3});
}

QTEST_GUILESS_MAIN(TestKeyFrameCollector)
#include "tst_keyframecollector.moc"
