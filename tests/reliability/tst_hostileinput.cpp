// Hostile input through the engine: files built field by field, each row
// giving what must come out (the error, or how many frames and which
// warnings). Bounded time and memory are checked by structure (sizes
// refused before allocation, dirty rectangles no larger than the frames, a
// frame index that stops at the budget), never by a clock.
//
// Policy for odd input, as the rows below pin it:
// - LZW minimum code size 0 to 11 decodes; above 11 the animation ends
//   before that frame ("no image data" when it is the first).
// - A bad LZW code ends that frame's pixels and the animation after it; a
//   truncated file keeps the frames so far.
// - No colour table, or a pixel index beyond it: opaque black. A transparent
//   index beyond the table is still transparent. The background index is
//   never drawn.
// - The canvas grows to contain the first frame; later frames are clipped.
// - For minimum code sizes 0 and 1 decoders disagree on when the code width
//   grows, so only the first pixel (read before any growth) is checked.
#include "core/gifdecoder.h"
#include "gifbytes.h"

#include <QTest>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

using namespace quorvel::core;

Q_DECLARE_METATYPE(quorvel::core::Error)

namespace {

std::vector<int> filled(int count, int index)
{
    return std::vector<int>(std::size_t(count), index);
}

// What the engine made of a file.
struct Outcome {
    ErrorInfo error;
    std::uint32_t width = 0, height = 0;
    std::size_t framesAtOpen = 0;
    std::size_t framesDrawn = 0;
    std::size_t framesAtEnd = 0;
    std::vector<Warning> warnings;
    std::vector<Rect> dirty; // one per frame drawn
    std::vector<std::vector<std::uint8_t>> canvases; // RGBA after each kept frame
    bool dirtyOutsideCanvas = false;
};

constexpr std::size_t kMaxFramesToDraw = 200000;
constexpr int kAnySound = -2;

Outcome decodeAll(const QByteArray &file, const Limits &limits = {}, std::size_t keepCanvases = 8)
{
    Outcome out;
    std::vector<std::byte> bytes(std::size_t(file.size()));
    if (!bytes.empty())
        std::memcpy(bytes.data(), file.constData(), bytes.size());
    std::unique_ptr<GifDecoder> decoder
        = GifDecoder::open(std::make_unique<MemorySource>(std::move(bytes)), limits, &out.error);
    if (!decoder)
        return out;
    out.width = decoder->width();
    out.height = decoder->height();
    out.framesAtOpen = decoder->frameCount();

    // One spare byte, so that even a canvas of 0 pixels has an address (see
    // emptyCanvasNeedsNoPixels for a caller that passes none).
    std::vector<std::uint8_t> canvas(std::size_t(out.width) * out.height * 4 + 1, 0xEE);
    const CanvasView view{reinterpret_cast<std::byte *>(canvas.data()), out.width, out.height,
        std::size_t(out.width) * 4, PixelOrder::RGBA};
    while (out.framesDrawn < kMaxFramesToDraw) {
        const DecodeResult result = decoder->decodeNext(view);
        if (result.status == DecodeStatus::End || result.status == DecodeStatus::Failed)
            break;
        ++out.framesDrawn;
        const Rect &d = result.dirty;
        if (std::uint64_t(d.left) + d.width > out.width
            || std::uint64_t(d.top) + d.height > out.height)
            out.dirtyOutsideCanvas = true;
        out.dirty.push_back(d);
        if (out.canvases.size() < keepCanvases)
            out.canvases.emplace_back(canvas.begin(), canvas.end() - 1);
        if (result.status == DecodeStatus::LastFrame)
            break;
    }
    out.framesAtEnd = decoder->frameCount();
    out.warnings = decoder->warnings();
    return out;
}

QStringList messages(const std::vector<Warning> &warnings)
{
    QStringList list;
    for (const Warning &w : warnings)
        list << QString::fromStdString(w.message());
    return list;
}

// --- Files, one small builder per hostile case --------------------------------------------------

// A 4x4 frame of colour `index` on a 4x4 screen with a 4-entry global table.
GifBytes &solidFrame(GifBytes &gif, int index, int minCodeSize = 2)
{
    return gif.image(0, 0, 4, 4).pixels(minCodeSize, filled(16, index));
}

QByteArray screen4x4()
{
    return GifBytes().screen(4, 4, 1).colorTable(4);
}

// Frame 0 sound; frame 1 with the given LZW minimum code size (above 11) and
// some data; frame 2 sound.
QByteArray codeSizeOnSecondFrame(int minCodeSize)
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    solidFrame(gif, 1);
    gif.image(0, 0, 4, 4).u8(minCodeSize).subBlocks(QByteArray(8, '\x55'));
    solidFrame(gif, 2);
    return gif.trailer();
}

QByteArray codeSizeOnFirstFrame(int minCodeSize)
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    gif.image(0, 0, 4, 4).u8(minCodeSize).subBlocks(QByteArray(8, '\x55'));
    return gif.trailer();
}

// Three frames; frame `bad` holds the 4-bit code 15 where the next free entry is 8.
QByteArray badCodeInFrame(int bad)
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    for (int i = 0; i < 3; ++i) {
        if (i == bad)
            gif.image(0, 0, 4, 4)
                .lzw(2, {4, 1, 1, 1, 15, 1, 5}); // clear, 1, 1, 1, 15 > next free (8)
        else
            solidFrame(gif, i);
    }
    return gif.trailer();
}

// The first code after a clear is the next free entry itself: there is no
// previous string to extend, so it cannot be decoded.
QByteArray kwkwkWithoutPrevious()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    solidFrame(gif, 1);
    gif.image(0, 0, 4, 4).lzw(2, {4, 6, 5}); // clear, 6 (= next free, no previous), end
    return gif.trailer();
}

// A w x h frame of colour 0 from a few kilobytes: after literal 0, every code
// is the next free entry (the KwKwK case, each string one longer than the
// last) until the table is full; then the longest string, 4095, repeats.
QByteArray hugeFrameFromKwkwk(int width, int height)
{
    const std::uint64_t area = std::uint64_t(width) * std::uint64_t(height);
    std::vector<int> codes{4, 0};
    std::uint64_t emitted = 1;
    int next = 6;
    std::uint64_t length = 1;
    while (next < 4096 && emitted < area) {
        codes.push_back(next++);
        ++length;
        emitted += length;
    }
    while (emitted < area) {
        codes.push_back(4095);
        emitted += length;
    }
    codes.push_back(5);
    GifBytes gif;
    gif.screen(width, height, 1).colorTable(4);
    gif.image(0, 0, width, height).lzw(2, codes);
    return gif.trailer();
}

// Frame 0 complete; frame 1's only sub-block says 200 bytes, 10 follow.
QByteArray subBlockPastEnd()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    solidFrame(gif, 1);
    gif.image(0, 0, 4, 4).u8(2).u8(200).raw(QByteArray(10, '\x11'));
    return gif;
}

// The same, on the first frame: the frame counts (descriptor and code size
// are complete) and shows as far as it decoded.
QByteArray firstFrameCutInData()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    gif.image(0, 0, 4, 4).u8(2).u8(200).raw(GifBytes::packCodes(2, {4, 1, 1, 1, 1}));
    return gif;
}

QByteArray zeroLengthExtensions()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    gif.u8(0x21).u8(0xfe).u8(0); // comment extension with no sub-block at all
    gif.u8(0x21).u8(0xff).u8(0); // application extension with a zero-length header
    gif.u8(0x21).u8(0x01).u8(0); // plain text extension, empty
    solidFrame(gif, 1);
    return gif.trailer();
}

QByteArray overLongExtensions()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    gif.u8(0x21).u8(0xff).u8(255).raw(QByteArray(255, 'A')).u8(0); // 255-byte application header
    gif.u8(0x21).u8(0xfe); // comment of 400 full sub-blocks (100 KB)
    for (int i = 0; i < 400; ++i)
        gif.u8(255).raw(QByteArray(255, 'c'));
    gif.u8(0);
    gif.u8(0x21).u8(0x99).u8(3).raw("xyz").u8(0); // unknown extension label
    solidFrame(gif, 1);
    return gif.trailer();
}

// An extension whose sub-blocks run past the end of the file before any frame.
QByteArray extensionPastEnd()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    gif.u8(0x21).u8(0xfe).u8(250).raw("short");
    return gif;
}

QByteArray gceWrongSize(int blockSize)
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    gif.gce(0, 50, -1, blockSize);
    solidFrame(gif, 1);
    gif.gce(0, 50);
    solidFrame(gif, 2);
    return gif.trailer();
}

QByteArray netscapeCut(int keepBytes)
{
    GifBytes full;
    full.screen(4, 4, 1).colorTable(4).netscape(5);
    QByteArray bytes = full.bytes();
    const int netscapeStart = 13 + 12;
    bytes.truncate(netscapeStart + keepBytes);
    return bytes;
}

// NETSCAPE block whose loop sub-block is 1 byte long, then a frame.
QByteArray netscapeShortSubBlock()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    gif.u8(0x21).u8(0xff).u8(11).raw("NETSCAPE2.0"); // application extension
    gif.u8(1).u8(1).u8(0); // sub-block of 1 byte (id only, no count), terminator
    solidFrame(gif, 1);
    return gif.trailer();
}

QByteArray globalTableCut()
{
    GifBytes gif;
    gif.screen(4, 4, 7); // announces 256 entries (768 bytes)
    gif.raw(QByteArray(30, '\x10'));
    return gif;
}

QByteArray localTableCutOnSecondFrame()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    solidFrame(gif, 1);
    gif.image(0, 0, 4, 4, 7).raw(QByteArray(20, '\x10')); // 256-entry table, 20 bytes of it
    return gif;
}

QByteArray twoFrames(int width, int height, int left, int top)
{
    GifBytes gif;
    gif.screen(10, 10, 1).colorTable(4);
    gif.image(0, 0, 10, 10).pixels(2, filled(100, 1));
    gif.image(left, top, width, height).pixels(2, filled(width * height, 2));
    return gif.trailer();
}

QByteArray zeroSizeFrames()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    solidFrame(gif, 1);
    gif.gce(0, 30).image(1, 1, 0, 3).lzw(2, {4, 5}); // zero width
    gif.gce(0, 30).image(1, 1, 3, 0).lzw(2, {4, 5}); // zero height
    solidFrame(gif, 2);
    return gif.trailer();
}

QByteArray frameAt(int screenW, int screenH, int left, int top, int width, int height)
{
    GifBytes gif;
    gif.screen(screenW, screenH, 1).colorTable(4);
    const std::uint64_t area = std::uint64_t(width) * height;
    if (area <= 4096)
        gif.image(left, top, width, height).pixels(2, filled(int(area), 1));
    else
        gif.image(left, top, width, height).lzw(2, {4, 1, 5}); // the header is what matters
    return gif.trailer();
}

// Frame 0 on a 10x10 screen, then a frame whose 16-bit offset plus its
// width would wrap around 65535.
QByteArray wrappingOffsetLater()
{
    GifBytes gif;
    gif.screen(10, 10, 1).colorTable(4);
    gif.image(0, 0, 10, 10).pixels(2, filled(100, 1));
    gif.image(65530, 65530, 10, 10).pixels(2, filled(100, 2));
    gif.image(65535, 0, 2, 2).pixels(2, filled(4, 3));
    return gif.trailer();
}

QByteArray manyTinyFrames(int count, int screenSize)
{
    GifBytes gif;
    gif.screen(screenSize, screenSize, 1).colorTable(4);
    for (int i = 0; i < count; ++i)
        gif.image(i % screenSize, (i / screenSize) % screenSize, 1, 1).pixels(2, {i % 4});
    return gif.trailer();
}

QByteArray oneFrame()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    solidFrame(gif, 1);
    return gif.trailer();
}

QByteArray junkAfterFirstFrame()
{
    GifBytes gif;
    gif.screen(4, 4, 1).colorTable(4);
    solidFrame(gif, 1);
    gif.u8(0x99).raw("junk where a block must start");
    solidFrame(gif, 2);
    return gif.trailer();
}

QByteArray truncatedAfter(const QByteArray &file, int cut)
{
    return file.left(file.size() - cut);
}

// --- Pixel probes ------------------------------------------------------------------------------

std::uint32_t rgbaAt(const Outcome &out, std::size_t frame, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t *p = out.canvases[frame].data() + (std::size_t(y) * out.width + x) * 4;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t opaque(int index)
{
    return GifBytes::palette(index) << 8 | 0xff;
}

constexpr std::uint32_t kTransparent = 0;
constexpr std::uint32_t kOpaqueBlack = 0x000000ff;

} // namespace

class HostileInput : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void pixels_data();
    void pixels();
    void fullTableWithoutClearKeepsDecoding();
    void interlacedShortFrames_data();
    void interlacedShortFrames();
    void largeFrameFromFewBytes();
    void hugeHeadersFailBeforeAllocating_data();
    void hugeHeadersFailBeforeAllocating();
    void tinyFramesOnHugeCanvasDrawOnlyTheirArea();
    void frameIndexStopsAtTheBudget();
    void emptyCanvasNeedsNoPixels();
};

void HostileInput::outcomes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Error>("error"); // Error::None: opens
    // Frames drawn; -1: at least one; kAnySound: either at least one frame or
    // "no image data" (where browsers disagree and both are sound).
    QTest::addColumn<int>("frames");
    QTest::addColumn<QStringList>("warnings"); // each must start a reported one
    QTest::addColumn<bool>("clean"); // no warning at all

    const QStringList none;
    const Error ok = Error::None;

    QTest::newRow("lzw min code size 0") << QByteArray(
        GifBytes().screen(1, 1, 0).colorTable(2).image(0, 0, 1, 1).lzw(0, {1, 0}).trailer())
                                         << ok << 1 << none << false;
    QTest::newRow("lzw min code size 1") << QByteArray(
        GifBytes().screen(1, 1, 0).colorTable(2).image(0, 0, 1, 1).lzw(1, {2, 1}).trailer())
                                         << ok << 1 << none << false;
    QTest::newRow("lzw min code size 8") << QByteArray(GifBytes()
                                                           .screen(2, 2, 7)
                                                           .colorTable(256)
                                                           .image(0, 0, 2, 2)
                                                           .pixels(8, {200, 1, 255, 0})
                                                           .trailer())
                                         << ok << 1 << none << true;
    for (const int size : {12, 255}) {
        QTest::addRow("lzw min code size %d on frame 0", size)
            << codeSizeOnFirstFrame(size) << Error::NoImageData << 0 << none << false;
        QTest::addRow("lzw min code size %d on frame 1", size)
            << codeSizeOnSecondFrame(size) << ok << 1 << QStringList{"bad LZW code size in frame 1"}
            << false;
    }
    QTest::newRow("first code not a clear code") << QByteArray(GifBytes()
                                                                   .screen(4, 1, 1)
                                                                   .colorTable(4)
                                                                   .image(0, 0, 4, 1)
                                                                   .lzw(2, {1, 2, 3, 0, 5})
                                                                   .trailer())
                                                 << ok << 1 << none << true;
    QTest::newRow("code beyond next free entry, frame 0")
        << badCodeInFrame(0) << ok << 1 << QStringList{"bad LZW code in frame 0"} << false;
    QTest::newRow("code beyond next free entry, frame 1")
        << badCodeInFrame(1) << ok << 2 << QStringList{"bad LZW code in frame 1"} << false;
    QTest::newRow("kwkwk code without a previous string")
        << kwkwkWithoutPrevious() << ok << 2 << QStringList{"bad LZW code in frame 1"} << false;
    QTest::newRow("sub-block past the end of the file")
        << subBlockPastEnd() << ok << 2 << QStringList{"truncated at frame 1"} << false;
    QTest::newRow("first frame cut inside its data")
        << firstFrameCutInData() << ok << 1 << QStringList{"truncated at frame 0"} << false;
    QTest::newRow("zero-length extensions") << zeroLengthExtensions() << ok << 1 << none << true;
    QTest::newRow("over-long and unknown extensions")
        << overLongExtensions() << ok << 1 << none << true;
    QTest::newRow("extension past the end, no frame")
        << extensionPastEnd() << Error::NoImageData << 0 << none << false;
    // Chromium reads at least 4 bytes of a Graphic Control Extension, so a
    // shorter block swallows what follows; a longer one has its rest skipped.
    for (const int size : {0, 3})
        QTest::addRow("gce block size %d", size)
            << gceWrongSize(size) << ok << kAnySound << none << false;
    for (const int size : {5, 255})
        QTest::addRow("gce block size %d", size) << gceWrongSize(size) << ok << 2 << none << false;
    for (const int keep : {1, 3, 13, 15, 17})
        QTest::addRow("netscape block cut after %d bytes", keep)
            << netscapeCut(keep) << Error::NoImageData << 0 << none << false;
    QTest::newRow("netscape loop sub-block of 1 byte")
        << netscapeShortSubBlock() << ok << 1 << none << false;
    QTest::newRow("global colour table cut short")
        << globalTableCut() << Error::NoImageData << 0 << none << false;
    QTest::newRow("local colour table cut short on frame 1")
        << localTableCutOnSecondFrame() << ok << 2 << QStringList{"truncated at frame 1"} << false;
    QTest::newRow("zero-width and zero-height frames")
        << zeroSizeFrames() << ok << 4 << none << true;
    // Found by fuzz_gifdecoder_chunked (fuzz/regressions/chunked-zero-width-canvas.gif):
    // a 0 x 4 screen and a 0 x 0 first frame give a canvas no pixel wide.
    QTest::newRow("0 x 4 screen, 0 x 0 frame") << QByteArray(
        GifBytes().screen(0, 4, 1).colorTable(4).image(0, 0, 0, 0).lzw(2, {4, 5}).trailer())
                                               << ok << kAnySound << none << false;
    QTest::newRow("frame partly outside the canvas")
        << twoFrames(8, 8, 5, 5) << ok << 2 << none << true;
    QTest::newRow("frame wholly outside the canvas")
        << twoFrames(4, 4, 100, 200) << ok << 2 << none << true;
    QTest::newRow("16-bit offsets that would wrap")
        << wrappingOffsetLater() << ok << 3 << none << true;
    QTest::newRow("100000 tiny frames")
        << manyTinyFrames(100000, 4) << ok << 100000 << none << true;
    QTest::newRow("garbage after the trailer")
        << QByteArray(oneFrame() + QByteArray(5000, '\xAB')) << ok << 1 << none << false;
    QTest::newRow("junk where a block must start")
        << junkAfterFirstFrame() << ok << 1 << QStringList{"unexpected data after frame"} << false;
    QTest::newRow("cut before the trailer")
        << truncatedAfter(oneFrame(), 1) << ok << 1 << none << false;
    QTest::newRow("cut inside the second image descriptor")
        << truncatedAfter(twoFrames(2, 2, 0, 0), 10) << ok << 1
        << QStringList{"truncated at frame 1"} << false;
    QTest::newRow("empty file") << QByteArray() << Error::NotGif << 0 << none << false;
    // A sound 6-byte header (the GIF header is signature and version) with
    // nothing or a cut screen descriptor after it holds no image.
    QTest::newRow("signature only")
        << QByteArray("GIF89a") << Error::NoImageData << 0 << none << false;
    QTest::newRow("screen descriptor cut")
        << QByteArray("GIF89a\x04\x00\x04", 9) << Error::NoImageData << 0 << none << false;
    QTest::newRow("header and screen only")
        << screen4x4() << Error::NoImageData << 0 << none << false;
    QTest::newRow("header, screen and trailer")
        << QByteArray(screen4x4() + ';') << Error::NoImageData << 0 << none << false;
    QTest::newRow("GIF87a accepted")
        << QByteArray("GIF87a" + oneFrame().mid(6)) << ok << 1 << none << true;
    for (const char *sig : {"GIF88a", "gif89a", "GIF89b", "\x89PNG\r\n", "GIF\0\0\0"})
        QTest::addRow("bad signature %s", QByteArray(sig, 6).toHex().constData()) << QByteArray(
            QByteArray(sig, 6) + oneFrame().mid(6)) << Error::NotGif << 0 << none << false;
}

void HostileInput::outcomes()
{
    QFETCH(QByteArray, file);
    QFETCH(Error, error);
    QFETCH(int, frames);
    QFETCH(QStringList, warnings);
    QFETCH(bool, clean);

    const Outcome out = decodeAll(file);
    if (frames == kAnySound && out.error.code == Error::NoImageData)
        return;
    QVERIFY2(out.error.code == error,
        qPrintable(QStringLiteral("wanted error \"%1\", got \"%2\"")
                       .arg(QString::fromUtf8(toString(error).data()),
                           QString::fromStdString(out.error.message()))));
    if (error != Error::None)
        return;
    QVERIFY2(out.framesAtOpen >= 1, "opened with no frame");
    if (frames < 0 || frames == kAnySound)
        QVERIFY2(out.framesDrawn >= 1, "no frame drawn");
    else
        QVERIFY2(out.framesDrawn == std::size_t(frames),
            qPrintable(
                QStringLiteral("wanted %1 frames drawn, got %2").arg(frames).arg(out.framesDrawn)));
    QVERIFY2(out.framesAtEnd <= out.framesAtOpen, "frame count grew while decoding");
    QVERIFY2(!out.dirtyOutsideCanvas, "a dirty rectangle reaches outside the canvas");
    const QStringList seen = messages(out.warnings);
    for (const QString &w : warnings)
        QVERIFY2(std::any_of(
                     seen.begin(), seen.end(), [&](const QString &s) { return s.startsWith(w); }),
            qPrintable(QStringLiteral("wanted warning \"%1\", got [%2]").arg(w, seen.join(", "))));
    if (clean)
        QVERIFY2(seen.isEmpty(), qPrintable("wanted no warning, got: " + seen.join(", ")));
}

void HostileInput::pixels_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<quint32>("rgba");

    // No colour table anywhere: every index is opaque black.
    const QByteArray noTable
        = GifBytes().screen(2, 1, -1).image(0, 0, 2, 1).pixels(2, {1, 3}).trailer();
    QTest::newRow("no colour table") << noTable << 0 << QPoint(1, 0) << kOpaqueBlack;
    // A 2-entry table with min code size 2: index 3 lies beyond it.
    const QByteArray beyond
        = GifBytes().screen(2, 1, 0).colorTable(2).image(0, 0, 2, 1).pixels(2, {1, 3}).trailer();
    QTest::newRow("pixel index beyond the table") << beyond << 0 << QPoint(1, 0) << kOpaqueBlack;
    QTest::newRow("pixel index inside the table") << beyond << 0 << QPoint(0, 0) << opaque(1);
    // Frame 1 marks index 3 transparent although the table has 2 entries.
    const QByteArray transparentBeyond = GifBytes()
                                             .screen(2, 1, 0)
                                             .colorTable(2)
                                             .image(0, 0, 2, 1)
                                             .pixels(2, {1, 1})
                                             .gce(1, 10, 3)
                                             .image(0, 0, 2, 1)
                                             .pixels(2, {3, 0})
                                             .trailer();
    QTest::newRow("transparent index beyond the table")
        << transparentBeyond << 1 << QPoint(0, 0) << opaque(1);
    QTest::newRow("opaque pixel beside it") << transparentBeyond << 1 << QPoint(1, 0) << opaque(0);
    // Background index 200 of a 4-entry table; the frame leaves (3,3) uncovered.
    const QByteArray background = GifBytes()
                                      .screen(4, 4, 1, 200)
                                      .colorTable(4)
                                      .image(0, 0, 2, 2)
                                      .pixels(2, filled(4, 2))
                                      .trailer();
    QTest::newRow("background index beyond the table")
        << background << 0 << QPoint(3, 3) << kTransparent;
    QTest::newRow("first code not a clear code") << QByteArray(GifBytes()
                                                                   .screen(4, 1, 1)
                                                                   .colorTable(4)
                                                                   .image(0, 0, 4, 1)
                                                                   .lzw(2, {1, 2, 3, 0, 5})
                                                                   .trailer())
                                                 << 0 << QPoint(2, 0) << opaque(3);
    QTest::newRow("lzw min code size 0, first pixel") << QByteArray(
        GifBytes().screen(1, 1, 0).colorTable(2).image(0, 0, 1, 1).lzw(0, {1, 0}).trailer())
                                                      << 0 << QPoint(0, 0) << opaque(0);
    QTest::newRow("lzw min code size 1, first pixel") << QByteArray(
        GifBytes().screen(1, 1, 0).colorTable(2).image(0, 0, 1, 1).lzw(1, {2, 1}).trailer())
                                                      << 0 << QPoint(0, 0) << opaque(1);
    // Bad code after 2 pixels: those 2 are drawn, the rest shows the canvas as it was.
    QTest::newRow("bad code: pixels before it drawn")
        << badCodeInFrame(0) << 0 << QPoint(1, 0) << opaque(1);
    QTest::newRow("bad code: the rest left as it was")
        << badCodeInFrame(0) << 0 << QPoint(0, 3) << kTransparent;
    QTest::newRow("cut in data: pixels decoded drawn")
        << firstFrameCutInData() << 0 << QPoint(3, 0) << opaque(1);
    QTest::newRow("cut in data: the rest transparent")
        << firstFrameCutInData() << 0 << QPoint(0, 2) << kTransparent;
    // The first frame reaches past a 10x10 screen: the canvas grows to 15x15.
    const QByteArray grows = frameAt(10, 10, 5, 5, 10, 10);
    QTest::newRow("first frame past the screen: grown canvas")
        << grows << 0 << QPoint(14, 14) << opaque(1);
    QTest::newRow("first frame past the screen: uncovered")
        << grows << 0 << QPoint(4, 4) << kTransparent;
    QTest::newRow("later frame clipped at the canvas edge")
        << twoFrames(8, 8, 5, 5) << 1 << QPoint(9, 9) << opaque(2);
    QTest::newRow("later frame leaves the rest")
        << twoFrames(8, 8, 5, 5) << 1 << QPoint(4, 4) << opaque(1);
    QTest::newRow("frame outside draws nothing")
        << twoFrames(4, 4, 100, 200) << 1 << QPoint(9, 9) << opaque(1);
    QTest::newRow("wrapping offset draws nothing at 0,0")
        << wrappingOffsetLater() << 2 << QPoint(0, 0) << opaque(1);
    QTest::newRow("zero-size frames draw nothing")
        << zeroSizeFrames() << 2 << QPoint(1, 1) << opaque(1);
    QTest::newRow("two GCEs: the last one's transparency") << QByteArray(GifBytes()
                                                                             .screen(1, 1, 1)
                                                                             .colorTable(4)
                                                                             .image(0, 0, 1, 1)
                                                                             .pixels(2, {1})
                                                                             .gce(1, 10, -1)
                                                                             .gce(1, 10, 2)
                                                                             .image(0, 0, 1, 1)
                                                                             .pixels(2, {2})
                                                                             .trailer())
                                                           << 1 << QPoint(0, 0) << opaque(1);

    // Dispose-to-previous chain: frame 0 fills 3x1 with colour 1, frames 1..3
    // (disposal 3) each paint one pixel; before each frame the earlier one's
    // pixel is restored, so only the current pixel differs from frame 0.
    GifBytes chain;
    chain.screen(3, 1, 1).colorTable(4).image(0, 0, 3, 1).pixels(2, filled(3, 1));
    for (int i = 0; i < 3; ++i)
        chain.gce(3, 10).image(i, 0, 1, 1).pixels(2, {2});
    chain.gce(1, 10).image(2, 0, 1, 1).pixels(2, {3});
    const QByteArray chainFile = chain.trailer();
    QTest::newRow("restore-previous chain: current pixel")
        << chainFile << 2 << QPoint(1, 0) << opaque(2);
    QTest::newRow("restore-previous chain: restored pixel")
        << chainFile << 2 << QPoint(0, 0) << opaque(1);
    QTest::newRow("restore-previous chain: after the chain")
        << chainFile << 4 << QPoint(1, 0) << opaque(1);
    QTest::newRow("restore-previous chain: last frame")
        << chainFile << 4 << QPoint(2, 0) << opaque(3);
    // A first frame with disposal 3 restores the empty canvas.
    const QByteArray firstPrevious = GifBytes()
                                         .screen(2, 1, 1)
                                         .colorTable(4)
                                         .gce(3, 10)
                                         .image(0, 0, 1, 1)
                                         .pixels(2, {1})
                                         .gce(1, 10)
                                         .image(1, 0, 1, 1)
                                         .pixels(2, {2})
                                         .trailer();
    QTest::newRow("restore-previous first frame: shown")
        << firstPrevious << 0 << QPoint(0, 0) << opaque(1);
    QTest::newRow("restore-previous first frame: restored")
        << firstPrevious << 1 << QPoint(0, 0) << kTransparent;
    QTest::newRow("restore-previous first frame: next drawn")
        << firstPrevious << 1 << QPoint(1, 0) << opaque(2);
}

void HostileInput::pixels()
{
    QFETCH(QByteArray, file);
    QFETCH(int, frame);
    QFETCH(QPoint, at);
    QFETCH(quint32, rgba);

    const Outcome out = decodeAll(file, {}, 16);
    QVERIFY2(!out.error, out.error.message().c_str());
    QVERIFY2(out.canvases.size() > std::size_t(frame),
        qPrintable(
            QStringLiteral("wanted frame %1, only %2 drawn").arg(frame).arg(out.canvases.size())));
    QVERIFY2(std::uint32_t(at.x()) < out.width && std::uint32_t(at.y()) < out.height,
        qPrintable(QStringLiteral("canvas %1 x %2 too small").arg(out.width).arg(out.height)));
    const std::uint32_t got = rgbaAt(out, std::size_t(frame), at.x(), at.y());
    QVERIFY2(got == rgba,
        qPrintable(QStringLiteral("at (%1,%2) of frame %3: wanted RGBA %4, got %5")
                       .arg(at.x())
                       .arg(at.y())
                       .arg(frame)
                       .arg(rgba, 8, 16, QChar('0'))
                       .arg(got, 8, 16, QChar('0'))));
}

void HostileInput::fullTableWithoutClearKeepsDecoding()
{
    // 64 x 64 literal codes, min code size 2: the table is full after 4092
    // codes and no clear code follows; the last pixels arrive as 12-bit codes.
    std::vector<int> indexes(64 * 64);
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = int((i * 7 + i / 13) % 4);
    const QByteArray file = GifBytes()
                                .screen(64, 64, 1)
                                .colorTable(4)
                                .image(0, 0, 64, 64)
                                .pixels(2, indexes)
                                .trailer();
    const Outcome out = decodeAll(file);
    QVERIFY2(!out.error, out.error.message().c_str());
    QCOMPARE(out.framesDrawn, std::size_t(1));
    QVERIFY2(out.warnings.empty(), qPrintable(messages(out.warnings).join(", ")));
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const std::uint32_t got = rgbaAt(out, 0, i % 64, i / 64);
        if (got != opaque(indexes[i]))
            QFAIL(qPrintable(QStringLiteral("pixel %1: wanted %2, got %3")
                                 .arg(i)
                                 .arg(opaque(indexes[i]), 8, 16, QChar('0'))
                                 .arg(got, 8, 16, QChar('0'))));
    }
}

void HostileInput::interlacedShortFrames_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("rowOrder"); // image row of each stored row

    // Pass 1 takes rows 0, 8, ...; pass 2 rows 4, 12, ...; pass 3 rows 2, 6, ...;
    // pass 4 the odd rows.
    QTest::newRow("height 1") << 1 << QList<int>{0};
    QTest::newRow("height 2") << 2 << QList<int>{0, 1};
    QTest::newRow("height 3") << 3 << QList<int>{0, 2, 1};
    QTest::newRow("height 4") << 4 << QList<int>{0, 2, 1, 3};
    QTest::newRow("height 5") << 5 << QList<int>{0, 4, 2, 1, 3};
}

void HostileInput::interlacedShortFrames()
{
    QFETCH(int, height);
    QFETCH(QList<int>, rowOrder);

    // One column; stored row k has colour k.
    std::vector<int> stored(static_cast<std::size_t>(height));
    std::iota(stored.begin(), stored.end(), 0);
    const QByteArray file = GifBytes()
                                .screen(1, height, 2)
                                .colorTable(8)
                                .image(0, 0, 1, height, -1, true)
                                .pixels(3, stored)
                                .trailer();
    const Outcome out = decodeAll(file);
    QVERIFY2(!out.error, out.error.message().c_str());
    QCOMPARE(out.framesDrawn, std::size_t(1));
    for (int k = 0; k < height; ++k) {
        const std::uint32_t got = rgbaAt(out, 0, 0, std::uint32_t(rowOrder[k]));
        QVERIFY2(got == opaque(k),
            qPrintable(QStringLiteral("stored row %1 should be image row %2; that row shows %3")
                           .arg(k)
                           .arg(rowOrder[k])
                           .arg(got, 8, 16, QChar('0'))));
    }
}

void HostileInput::largeFrameFromFewBytes()
{
    // 4000 x 4000 (16 Mpx, inside the default limit) from a few kilobytes of
    // self-referencing codes: the frame decodes whole and correctly.
    const QByteArray file = hugeFrameFromKwkwk(4000, 4000);
    QVERIFY2(file.size() < 16 * 1024, qPrintable(QString::number(file.size())));
    const Outcome out = decodeAll(file, {}, 1);
    QVERIFY2(!out.error, out.error.message().c_str());
    QCOMPARE(out.framesDrawn, std::size_t(1));
    QVERIFY2(out.warnings.empty(), qPrintable(messages(out.warnings).join(", ")));
    const std::vector<std::uint8_t> &canvas = out.canvases.at(0);
    const std::uint32_t colour0 = opaque(0);
    for (std::size_t i = 0; i < canvas.size(); i += 4) {
        const std::uint32_t got = std::uint32_t(canvas[i]) << 24
            | std::uint32_t(canvas[i + 1]) << 16 | std::uint32_t(canvas[i + 2]) << 8
            | canvas[i + 3];
        if (got != colour0)
            QFAIL(qPrintable(QStringLiteral("pixel %1: wanted %2, got %3")
                                 .arg(i / 4)
                                 .arg(colour0, 8, 16, QChar('0'))
                                 .arg(got, 8, 16, QChar('0'))));
    }

    // 8000 x 8000 from the same kind of data, above a 16 Mpx limit: refused
    // at open with its size in the message.
    Limits small;
    small.maxCanvasPixels = 16 * 1000 * 1000;
    const Outcome refused = decodeAll(hugeFrameFromKwkwk(8000, 8000), small);
    QVERIFY2(refused.error.code == Error::ImageTooLarge, refused.error.message().c_str());
    QCOMPARE(refused.error.message(), std::string("image too large (8000 x 8000)"));
}

void HostileInput::hugeHeadersFailBeforeAllocating_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<quint64>("maxCanvasPixels"); // 0: the default
    QTest::addColumn<QList<Error>>("errors"); // any of these
    QTest::addColumn<QString>("message"); // exact, when not empty

    const QList<Error> tooLarge{Error::ImageTooLarge};
    const quint64 noCanvasLimit = std::numeric_limits<quint64>::max();
    QTest::newRow("65535 x 65535 screen, 1 x 1 frame") << frameAt(65535, 65535, 0, 0, 1,
        1) << quint64(0) << tooLarge << "image too large (65535 x 65535)";
    QTest::newRow("65535 x 65535 frame on a 1 x 1 screen") << frameAt(
        1, 1, 0, 0, 65535, 65535) << quint64(0) << tooLarge << "image too large (65535 x 65535)";
    QTest::newRow("1 x 1 frame at 65535, 65535")
        << frameAt(1, 1, 65535, 65535, 1, 1) << quint64(0) << tooLarge << "";
    QTest::newRow("frame at 65535, 65535 of 65535 x 65535")
        << frameAt(1, 1, 65535, 65535, 65535, 65535) << quint64(0) << tooLarge << "";
    // 32768 x 32768 x 4 is 2^32: a 32-bit product wraps to 0. With the canvas
    // limit out of the way, the memory budget must still refuse it.
    QTest::newRow("w x h x 4 wraps 32 bits")
        << frameAt(32768, 32768, 0, 0, 1, 1) << noCanvasLimit
        << QList<Error>{Error::ImageTooLarge, Error::OutOfMemory} << "";
    QTest::newRow("w x h x 4 just above 32 bits")
        << frameAt(32769, 32768, 0, 0, 1, 1) << noCanvasLimit
        << QList<Error>{Error::ImageTooLarge, Error::OutOfMemory} << "";
}

void HostileInput::hugeHeadersFailBeforeAllocating()
{
    QFETCH(QByteArray, file);
    QFETCH(quint64, maxCanvasPixels);
    QFETCH(QList<Error>, errors);
    QFETCH(QString, message);

    Limits limits;
    if (maxCanvasPixels)
        limits.maxCanvasPixels = maxCanvasPixels;
    // Only open: the test never allocates a canvas for these, so an engine
    // that accepted one would show here as a decoder, not as a crash.
    std::vector<std::byte> bytes(std::size_t(file.size()));
    if (!bytes.empty())
        std::memcpy(bytes.data(), file.constData(), bytes.size());
    ErrorInfo error;
    const std::unique_ptr<GifDecoder> decoder
        = GifDecoder::open(std::make_unique<MemorySource>(std::move(bytes)), limits, &error);
    QVERIFY2(!decoder && errors.contains(error.code),
        qPrintable(QStringLiteral("wanted a refusal, got \"%1\"%2")
                       .arg(QString::fromStdString(error.message()),
                           decoder ? QStringLiteral(" and a %1 x %2 canvas")
                                         .arg(decoder->width())
                                         .arg(decoder->height())
                                   : QString())));
    if (!message.isEmpty())
        QCOMPARE(QString::fromStdString(error.message()), message);
}

void HostileInput::tinyFramesOnHugeCanvasDrawOnlyTheirArea()
{
    // 2000 frames of 1 x 1 on a 4096 x 4096 screen: after the first frame
    // each call may touch only its own pixel, so the cost follows the frame
    // areas, not 2000 canvases.
    const QByteArray file = manyTinyFrames(2000, 4096);
    const Outcome out = decodeAll(file, {}, 0);
    QVERIFY2(!out.error, out.error.message().c_str());
    QCOMPARE(out.width, 4096u);
    QCOMPARE(out.framesDrawn, std::size_t(2000));
    for (std::size_t i = 1; i < out.dirty.size(); ++i) {
        const Rect &d = out.dirty[i];
        QVERIFY2(std::uint64_t(d.width) * d.height <= 1,
            qPrintable(QStringLiteral("frame %1: dirty %2 x %3, wanted at most its 1 x 1 pixel")
                           .arg(i)
                           .arg(d.width)
                           .arg(d.height)));
    }
}

void HostileInput::frameIndexStopsAtTheBudget()
{
    // 100000 frames under a 1 MiB budget: the index stops with "too many
    // frames" and the frames before that point still play.
    const QByteArray file = manyTinyFrames(100000, 4);
    Limits limits;
    limits.memoryBudgetBytes = Limits::kMiB;
    const Outcome out = decodeAll(file, limits, 0);
    QVERIFY2(!out.error, out.error.message().c_str());
    QVERIFY2(out.framesAtOpen >= 1 && out.framesAtOpen < 100000,
        qPrintable(
            QStringLiteral("wanted the index cut below 100000, got %1").arg(out.framesAtOpen)));
    QCOMPARE(out.framesDrawn, out.framesAtOpen);
    bool tooMany = false;
    for (const Warning &w : out.warnings)
        tooMany = tooMany || (w.kind == WarningKind::TooManyFrames && w.frame == out.framesAtOpen);
    QVERIFY2(tooMany,
        qPrintable(QStringLiteral("wanted \"too many frames (stopped at frame %1)\", got [%2]")
                       .arg(out.framesAtOpen)
                       .arg(messages(out.warnings).join(", "))));
}

void HostileInput::emptyCanvasNeedsNoPixels()
{
    // A 0 x 4 screen with a 0 x 0 first frame (found by the chunked fuzz
    // target): its canvas holds no byte, so a caller may pass no buffer at
    // all, and nothing may be read or written through it.
    const QByteArray file
        = GifBytes().screen(0, 4, 1).colorTable(4).image(0, 0, 0, 0).lzw(2, {4, 5}).trailer();
    std::vector<std::byte> bytes(std::size_t(file.size()));
    std::memcpy(bytes.data(), file.constData(), bytes.size());
    ErrorInfo error;
    const std::unique_ptr<GifDecoder> decoder
        = GifDecoder::open(std::make_unique<MemorySource>(std::move(bytes)), {}, &error);
    if (!decoder)
        QSKIP("the engine refuses a canvas with no pixel: sound too");
    QCOMPARE(std::uint64_t(decoder->width()) * decoder->height(), std::uint64_t(0));
    const CanvasView none{nullptr, decoder->width(), decoder->height(),
        std::size_t(decoder->width()) * 4, PixelOrder::RGBA};
    const DecodeResult result = decoder->decodeNext(none);
    QVERIFY2(result.status == DecodeStatus::LastFrame,
        qPrintable(QStringLiteral("wanted the one frame, got status %1").arg(int(result.status))));
    QVERIFY(result.dirty.isEmpty());
}

QTEST_GUILESS_MAIN(HostileInput)
#include "tst_hostileinput.moc"
