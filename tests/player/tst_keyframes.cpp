// SPDX-License-Identifier: MIT
// Key frames from the inside: none is kept until a jump shows they pay.
#include "gifbuilder.h"
#include "movie/keyframes.h"

#include "engine/io/bytesource.h"

#include <QTest>

namespace core = quorvel::core;
using quorvel::test::GifBuilder;

namespace {

constexpr int kSide = 16;
constexpr int kFrames = 12;

// kFrames full-canvas frames, frame i filled with colour i.
QByteArray animation()
{
    QList<QRgb> colours;
    // Sixteen colours for twelve frames, because a minimum code size of 4 bits covers indices 0 to
    // 15. Frame 9 gets qRgb(144, 111, 72).
    for (int i = 0; i < 16; ++i)
        colours << qRgb(i * 16, 255 - i * 16, i * 8);
    GifBuilder gif;
    gif.header(kSide, kSide, colours).loop(0);
    for (int i = 0; i < kFrames; ++i) {
        GifBuilder::Image frame;
        frame.width = frame.height = kSide;
        frame.minCodeSize = 4;
        frame.indices.assign(std::size_t(kSide) * kSide, std::uint8_t(i));
        gif.gce(1, 10).image(frame);
    }
    return gif.trailer().bytes();
}

struct Playback {
    // Declared before the decoder, whose source reads through a span over these bytes: members are
    // destroyed in reverse order, so the decoder goes first.
    QByteArray bytes = animation();
    std::unique_ptr<core::GifDecoder> decoder;
    QImage canvas{kSide, kSide, QImage::Format_RGBA8888};
    core::CanvasView view;

    Playback()
    {
        core::ErrorInfo error;
        decoder = core::GifDecoder::open(
            std::make_unique<core::MemorySource>(std::span(
                reinterpret_cast<const std::byte *>(bytes.constData()), std::size_t(bytes.size()))),
            core::Limits{}, &error);
        // The view keeps the raw pixel pointer taken here, so the canvas must keep this buffer for
        // as long as frames are decoded into it.
        view = {reinterpret_cast<std::byte *>(canvas.bits()), kSide, kSide,
            std::size_t(canvas.bytesPerLine()), core::PixelOrder::RGBA};
    }
    // Plays the whole animation once, offering every frame.
    void playThrough(KeyFrames &keys)
    {
        // An earlier pass leaves the decoder past the last frame; without the rewind a second pass
        // would have nothing to decode.
        decoder->rewind();
        for (int i = 0; i < kFrames; ++i) {
            const core::DecodeResult result = decoder->decodeNext(view);
            QVERIFY(result.drawn());
            // Offered straight after decoding, while canvas and decoder both stand just after this
            // frame.
            keys.offer(int(result.frameIndex), canvas, *decoder);
        }
    }
};

} // namespace

class TestKeyFrames : public QObject {
    Q_OBJECT
private slots:
    void keptOnlyOnceActive();
};

void TestKeyFrames::keptOnlyOnceActive()
{
    Playback playback;
    QVERIFY(playback.decoder);
    KeyFrames keys;
    // A canvas takes 16 * 16 * 4 = 1024 bytes, so the 1 MiB limit leaves room for all twelve
    // frames and only the spacing of 3 decides.
    keys.reset(std::uint64_t(playback.canvas.sizeInBytes()), kFrames, 1 << 20, 3);
    playback.playThrough(keys);
    QCOMPARE(keys.memoryBytes(), std::uint64_t(0));
    // Asked from the last frame, -1 means that no key frame exists at all.
    QCOMPARE(keys.nearestAtOrBefore(kFrames - 1), -1);
    QVERIFY(!keys.wants(3));

    keys.activate();
    QVERIFY(keys.wants(3));
    // The first pass left nothing behind, so the frames must be offered again.
    playback.playThrough(keys);
    QVERIFY(keys.memoryBytes() > 0);
    QCOMPARE(keys.nearestAtOrBefore(10), 9);

    // Restored, the canvas and the decoder stand at the key frame.
    playback.canvas.fill(Qt::black);
    // The canvas was blackened first, so the colour checked below can only come from the restored
    // key frame.
    QVERIFY(keys.restore(9, playback.canvas, *playback.decoder));
    QCOMPARE(playback.decoder->nextFrameIndex(), std::size_t(10));
    QCOMPARE(playback.canvas.pixel(0, 0), qRgb(9 * 16, 255 - 9 * 16, 9 * 8));

    // A new animation starts without them again.
    keys.reset(std::uint64_t(playback.canvas.sizeInBytes()), kFrames, 1 << 20, 3);
    QVERIFY(!keys.active());
    QCOMPARE(keys.memoryBytes(), std::uint64_t(0));
}

QTEST_GUILESS_MAIN(TestKeyFrames)
#include "tst_keyframes.moc"
