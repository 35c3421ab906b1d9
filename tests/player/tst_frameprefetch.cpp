// SPDX-License-Identifier: MIT
// Compositing a frame ahead on a worker, from the inside: what finish()
// returns whoever composited the frame, and that abandoning a frame or
// cutting off its source never waits for the frame.
#include "decodeall.h"
#include "gifbuilder.h"
#include "movie/frameprefetch.h"
#include "movie/revocablesource.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace core = quorvel::core;
using quorvel::test::GifBuilder;

namespace {

// Holds what is posted until the test runs it.
class HeldTasks final : public TaskRunner {
public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    std::vector<std::function<void()>> tasks;
};

// Bytes whose reads block, once armed, until the gate opens (or, should a
// test fail before it opens it, for at most kGateBound); says when a read
// has begun waiting, and when it is destroyed.
constexpr auto kGateBound = std::chrono::seconds(20);

class GatedSource final : public core::ByteSource {
public:
    GatedSource(const QByteArray &bytes, std::atomic<bool> *destroyed)
        : bytes_(bytes)
        , destroyed_(destroyed)
    {
    }
    ~GatedSource() override { *destroyed_ = true; }
    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        {
            std::unique_lock lock(mutex_);
            if (armed_) {
                waiting_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, kGateBound, [this] { return open_; });
            }
        }
        if (offset >= std::uint64_t(bytes_.size()))
            return 0;
        const auto n = std::min<std::uint64_t>(out.size(), std::uint64_t(bytes_.size()) - offset);
        std::memcpy(out.data(), bytes_.constData() + offset, n);
        return std::int64_t(n);
    }
    std::uint64_t size() const override { return std::uint64_t(bytes_.size()); }

    void arm()
    {
        const std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // False when no read began within kGateBound.
    bool waitUntilReading()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGateBound, [this] { return waiting_; });
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    QByteArray bytes_;
    std::atomic<bool> *destroyed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false, waiting_ = false, open_ = false;
};

constexpr int kSide = 600;

// A small frame 0, then a frame of noise over the whole canvas, far more
// data than the decoder reads at once, then a frame that restores it. Cut:
// the noise frame opaque, its data ending halfway (damage: too little data).
QByteArray animation(bool cut = false)
{
    QList<QRgb> colours;
    for (int i = 0; i < 256; ++i)
        colours << qRgb(i, (i * 7) & 0xFF, (i * 13) & 0xFF);
    GifBuilder gif;
    gif.header(kSide, kSide, colours).loop(0);
    GifBuilder::Image first;
    first.width = first.height = 8;
    first.minCodeSize = 8;
    first.indices.assign(64, 3);
    GifBuilder::Image noise;
    noise.width = noise.height = kSide;
    noise.minCodeSize = 8;
    noise.indices.resize(std::size_t(kSide) * kSide);
    std::uint32_t seed = 1;
    for (auto &index : noise.indices) {
        seed = seed * 1664525u + 1013904223u;
        index = std::uint8_t(seed >> 24);
    }
    if (cut) {
        noise.lzw = quorvel::test::lzwLiterals(noise.indices, 8);
        noise.lzw.truncate(noise.lzw.size() / 2);
        noise.indices.clear();
    }
    gif.gce(1, 10).image(first).gce(cut ? 1 : 3, 10, cut ? -1 : 5).image(noise);
    gif.gce(1, 10).image(first);
    return gif.trailer().bytes();
}

// Two canvases of the animation's size, their views taken once.
std::shared_ptr<Canvases> makeCanvases(std::uint32_t width, std::uint32_t height)
{
    auto canvases = std::make_shared<Canvases>();
    canvases->count = 2;
    for (int i = 0; i < 2; ++i) {
        canvases->images[i] = QImage(int(width), int(height), QImage::Format_RGBA8888);
        QImage &image = canvases->images[i];
        canvases->views[i] = {reinterpret_cast<std::byte *>(image.bits()), width, height,
            std::size_t(image.bytesPerLine()), core::PixelOrder::RGBA};
    }
    return canvases;
}

std::shared_ptr<core::GifDecoder> open(std::unique_ptr<core::ByteSource> source)
{
    core::ErrorInfo error;
    return core::GifDecoder::open(std::move(source), core::Limits{}, &error);
}

} // namespace

class TestFramePrefetch : public QObject {
    Q_OBJECT
private slots:
    void finishGivesTheFrame_data();
    void finishGivesTheFrame();
    void abandonDoesNotWait();
    void revokedSourceReadsNothing();
};

void TestFramePrefetch::finishGivesTheFrame_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<bool>("cut");
    QTest::newRow("composited by a worker") << true << false;
    QTest::newRow("composited by finish(), no worker having begun it") << false << false;
    // The frame covers the canvas, so the spare is not brought up to date
    // first; cut short, it is composited again on one that is.
    QTest::newRow("opaque frame cut short, on a worker") << true << true;
}

// Frame 1 composited ahead onto the spare canvas, after frame 0 was drawn on
// the shown one, is the canvas decoding both frames in place gives, and the
// key frame taken with it puts the decoder where it stood.
void TestFramePrefetch::finishGivesTheFrame()
{
    QFETCH(bool, onWorker);
    QFETCH(bool, cut);
    const QByteArray bytes = animation(cut);
    const quorvel::test::Decoded reference
        = quorvel::test::decodeAll(quorvel::test::memorySource(bytes));
    QCOMPARE(reference.canvases.size(), cut ? 2 : 3);

    std::shared_ptr<core::GifDecoder> decoder = open(quorvel::test::memorySource(bytes));
    QVERIFY(decoder);
    auto canvases = makeCanvases(decoder->width(), decoder->height());
    canvases->images[1].fill(Qt::magenta); // the spare starts out different
    QCOMPARE(decoder->decodeNext(canvases->views[0]).status, core::DecodeStatus::Ok);

    HeldTasks held;
    FramePrefetch prefetch;
    prefetch.start(held,
        {.decoder = decoder,
            .canvases = canvases,
            .target = 1,
            .stale = {0, 0, decoder->width(), decoder->height()},
            .takeKeyFrame = true});
    QVERIFY(prefetch.busy());
    QCOMPARE(held.tasks.size(), std::size_t(1));
    if (onWorker)
        std::thread(held.tasks[0]).join();
    const FramePrefetch::Frame frame = prefetch.finish();
    QVERIFY(!prefetch.busy());
    if (!onWorker)
        held.tasks[0](); // the worker's turn comes too late: it does nothing
    QCOMPARE(decoder->nextFrameIndex(), std::size_t(2));
    QCOMPARE(frame.result.status, cut ? core::DecodeStatus::LastFrame : core::DecodeStatus::Ok);
    QCOMPARE(frame.result.damage.has_value(), cut);
    QCOMPARE(frame.result.frameIndex, 1u);
    QCOMPARE(frame.target, 1);
    QCOMPARE(canvases->images[1], reference.canvases[1]);
    QCOMPARE(canvases->images[0], reference.canvases[0]); // only read
    QCOMPARE(frame.keyFrame.has_value(), !cut); // no key frame at damage
    if (frame.keyFrame)
        QCOMPARE(frame.keyFrame->point.nextFrame, std::size_t(2));
    QCOMPARE(quorvel::test::warningTexts(decoder->warnings()), reference.warnings);
}

// abandon() returns while the worker is stuck inside the frame's reads;
// once the worker is done, it frees the decoder and canvases itself.
void TestFramePrefetch::abandonDoesNotWait()
{
    std::atomic<bool> sourceDestroyed = false;
    auto gated = std::make_unique<GatedSource>(animation(), &sourceDestroyed);
    GatedSource *gate = gated.get();
    std::shared_ptr<core::GifDecoder> decoder = open(std::move(gated));
    QVERIFY(decoder);
    auto canvases = makeCanvases(decoder->width(), decoder->height());
    QCOMPARE(decoder->decodeNext(canvases->views[0]).status, core::DecodeStatus::Ok);
    gate->arm();

    HeldTasks held;
    FramePrefetch prefetch;
    prefetch.start(held, {.decoder = decoder, .canvases = canvases, .target = 1});
    std::weak_ptr<core::GifDecoder> decoderLeft = decoder;
    std::weak_ptr<Canvases> canvasesLeft = canvases;
    decoder.reset();
    canvases.reset();
    std::thread worker(held.tasks[0]);
    held.tasks.clear();
    if (!gate->waitUntilReading()) {
        gate->open();
        worker.join();
        QFAIL("the worker never began the frame's reads");
    }

    prefetch.abandon();
    QVERIFY(!prefetch.busy());
    QVERIFY2(!decoderLeft.expired() && !canvasesLeft.expired(), "the worker still holds them");
    gate->open();
    worker.join();
    QVERIFY(decoderLeft.expired());
    QVERIFY(canvasesLeft.expired());
    QVERIFY(sourceDestroyed);
}

// Once cut off, a source reads nothing more and has let go of what it read.
void TestFramePrefetch::revokedSourceReadsNothing()
{
    std::atomic<bool> destroyed = false;
    RevocableSource source(std::make_unique<GatedSource>(QByteArray("GIF89a"), &destroyed));
    std::byte out[6];
    QCOMPARE(source.readAt(0, out), std::int64_t(6));
    source.revoke();
    QVERIFY(destroyed);
    QCOMPARE(source.readAt(0, out), std::int64_t(-1));
    QCOMPARE(source.size(), std::uint64_t(6));
}

QTEST_GUILESS_MAIN(TestFramePrefetch)
#include "tst_frameprefetch.moc"
