// SPDX-License-Identifier: MIT
// Hostile input through the engine: files built field by field, each row
// giving what must come out (the error, or how many frames, which warnings
// and some pixels). Bounded time and memory are checked by structure (sizes
// refused before allocation, dirty rectangles no larger than the frames),
// never by a clock. The policy for odd and damaged input, and the tables
// that pin most of it, are in tests/core (README.md, tst_gifdecoder); the
// cases here are the ones that attack the structure itself.
#include "decodeall.h"
#include "gifbuilder.h"

#include <QTest>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace quorvel::core;
using namespace quorvel::test;

Q_DECLARE_METATYPE(quorvel::core::Error)

namespace {

using Image = GifBuilder::Image;

const QList<QRgb> kColours = distinctColours(4);
constexpr QRgb kTransparent = 0;

// Frames drawn: at least one, or either at least one frame or "no image
// data" (where browsers disagree and both are sound).
constexpr int kAtLeastOne = -1;
constexpr int kAnySound = -2;

struct Probe {
    int frame, x, y;
    QRgb argb;
};

// What the engine must make of a file.
struct Outcome {
    QByteArray file;
    Error error = Error::None; // None: opens
    int frames = kAtLeastOne; // frames drawn, or kAtLeastOne / kAnySound
    QStringList warnings; // each must start a reported one
    bool clean = false; // no warning at all
    QList<Probe> pixels;
};

// A frame of one colour index covering width x height at (left, top).
Image solid(int width, int height, int index, int left = 0, int top = 0)
{
    return Image{.left = left,
        .top = top,
        .width = width,
        .height = height,
        .indices = std::vector<std::uint8_t>(std::size_t(width * height), std::uint8_t(index))};
}

Image fromCodes(int width, int height, const std::vector<unsigned> &codes, int minCodeSize = 2)
{
    const QByteArray lzw = lzwCodes(minCodeSize, codes);
    return Image{.width = width,
        .height = height,
        .lzw = lzw.isNull() ? QByteArray("") : lzw,
        .minCodeSize = minCodeSize,
        .broken = lzw.isNull()};
}

GifBuilder screen4x4()
{
    GifBuilder gif;
    gif.header(4, 4, kColours);
    return gif;
}

QByteArray oneFrame()
{
    return screen4x4().image(solid(4, 4, 1)).trailer();
}

// The first code after a clear is the next free entry itself: there is no
// previous string to extend, so it cannot be decoded.
QByteArray kwkwkWithoutPrevious()
{
    return screen4x4()
        .image(solid(4, 4, 1))
        .image(fromCodes(4, 4, {4, 6, 5})) // clear, 6 (= next free, no previous), end
        .trailer();
}

// A w x h frame of colour 0 from a few kilobytes: after literal 0, every code
// is the next free entry (the KwKwK case, each string one longer than the
// last) until the table is full; then the longest string, 4095, repeats.
QByteArray hugeFrameFromKwkwk(int width, int height)
{
    const std::uint64_t area = std::uint64_t(width) * std::uint64_t(height);
    std::vector<unsigned> codes{4, 0};
    std::uint64_t emitted = 1;
    unsigned next = 6;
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
    return GifBuilder()
        .header(width, height, kColours)
        .image(fromCodes(width, height, codes))
        .trailer();
}

// The first frame's only sub-block says 200 bytes; five codes follow. The
// frame counts (descriptor and code size are complete) and shows as far as
// it decoded.
QByteArray firstFrameCutInData()
{
    return screen4x4()
        .descriptor(solid(4, 4, 1))
        .u8(2) // LZW minimum code size
        .u8(200) // sub-block length, far more than follows
        .raw(lzwCodes(2, {4, 1, 1, 1, 1}));
}

QByteArray zeroLengthExtensions()
{
    GifBuilder gif = screen4x4();
    gif.u8(0x21).u8(0xfe).u8(0); // comment extension with no sub-block at all
    gif.u8(0x21).u8(0xff).u8(0); // application extension with a zero-length header
    gif.u8(0x21).u8(0x01).u8(0); // plain text extension, empty
    return gif.image(solid(4, 4, 1)).trailer();
}

QByteArray overLongExtensions()
{
    GifBuilder gif = screen4x4();
    gif.u8(0x21).u8(0xff).u8(255).raw(QByteArray(255, 'A')).u8(0); // 255-byte application header
    gif.u8(0x21).u8(0xfe); // comment of 400 full sub-blocks (100 KB)
    for (int i = 0; i < 400; ++i)
        gif.u8(255).raw(QByteArray(255, 'c'));
    gif.u8(0);
    gif.u8(0x21).u8(0x99).u8(3).raw("xyz").u8(0); // unknown extension label
    return gif.image(solid(4, 4, 1)).trailer();
}

// An extension whose sub-blocks run past the end of the file before any frame.
QByteArray extensionPastEnd()
{
    return screen4x4().u8(0x21).u8(0xfe).u8(250).raw("short");
}

// A Graphic Control Extension with a block size of 0 and then its
// terminator: Chromium reads at least 4 bytes of one, so it swallows what
// follows.
QByteArray emptyGraphicControl()
{
    return screen4x4()
        .u8(0x21) // extension introducer
        .u8(0xf9) // graphic control label
        .u8(0) // block size 0
        .u8(0) // block terminator
        .image(solid(4, 4, 1))
        .gce(0, 50)
        .image(solid(4, 4, 2))
        .trailer();
}

QByteArray netscapeCut(int keepBytes)
{
    const int netscapeStart = 13 + 12; // header and screen, 4-entry table
    return screen4x4().loop(5).bytes().left(netscapeStart + keepBytes);
}

// NETSCAPE block whose loop sub-block is 1 byte long, then a frame.
QByteArray netscapeShortSubBlock()
{
    return screen4x4()
        .u8(0x21) // extension introducer
        .u8(0xff) // application extension label
        .u8(11) // block size
        .raw("NETSCAPE2.0") // identifier and authentication code
        .u8(1) // sub-block of 1 byte: id 1, no count
        .u8(1)
        .u8(0) // block terminator
        .image(solid(4, 4, 1))
        .trailer();
}

// Frame 0 on a 10x10 screen, then frames whose 16-bit offset plus their
// width would wrap around 65535.
QByteArray wrappingOffsetLater()
{
    return GifBuilder()
        .header(10, 10, kColours)
        .image(solid(10, 10, 1))
        .image(solid(10, 10, 2, 65530, 65530))
        .image(solid(2, 2, 3, 65535, 0))
        .trailer();
}

QByteArray frameAt(int screenW, int screenH, int left, int top, int width, int height)
{
    GifBuilder gif;
    gif.header(screenW, screenH, kColours);
    if (std::uint64_t(width) * height <= 4096)
        gif.image(solid(width, height, 1, left, top));
    else // the header is what matters
        gif.image(
            Image{.left = left, .top = top, .width = width, .height = height, .indices = {1}});
    return gif.trailer();
}

QByteArray manyTinyFrames(int count, int screenSize)
{
    GifBuilder gif;
    gif.header(screenSize, screenSize, kColours);
    for (int i = 0; i < count; ++i)
        gif.image(solid(1, 1, i % 4, i % screenSize, (i / screenSize) % screenSize));
    return gif.trailer();
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class HostileInput : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void largeFrameFromFewBytes();
    void hugeHeadersFailBeforeAllocating_data();
    void hugeHeadersFailBeforeAllocating();
    void tinyFramesOnHugeCanvasDrawOnlyTheirArea();
};

void HostileInput::outcomes_data()
{
    QTest::addColumn<Outcome>("o");

    QTest::newRow("first code not a clear code") << Outcome{.file
        = GifBuilder().header(4, 1, kColours).image(fromCodes(4, 1, {1, 2, 3, 0, 5})).trailer(),
        .frames = 1,
        .clean = true,
        .pixels = {{0, 2, 0, kColours[3]}}};
    QTest::newRow("kwkwk code without a previous string") << Outcome{
        .file = kwkwkWithoutPrevious(), .frames = 2, .warnings = {"bad LZW code in frame 1"}};
    QTest::newRow("first frame cut inside its data") << Outcome{.file = firstFrameCutInData(),
        .frames = 1,
        .warnings = {"truncated at frame 0"},
        .pixels = {{0, 3, 0, kColours[1]}, {0, 0, 2, kTransparent}}};
    QTest::newRow("zero-length extensions")
        << Outcome{.file = zeroLengthExtensions(), .frames = 1, .clean = true};
    QTest::newRow("over-long and unknown extensions")
        << Outcome{.file = overLongExtensions(), .frames = 1, .clean = true};
    QTest::newRow("extension past the end, no frame")
        << Outcome{.file = extensionPastEnd(), .error = Error::NoImageData};
    QTest::newRow("graphic control block of size 0")
        << Outcome{.file = emptyGraphicControl(), .frames = kAnySound};
    for (const int keep : {1, 3, 13, 15, 17})
        QTest::addRow("netscape block cut after %d bytes", keep)
            << Outcome{.file = netscapeCut(keep), .error = Error::NoImageData};
    QTest::newRow("netscape loop sub-block of 1 byte")
        << Outcome{.file = netscapeShortSubBlock(), .frames = 1};
    QTest::newRow("16-bit offsets that would wrap") << Outcome{.file = wrappingOffsetLater(),
        .frames = 3,
        .clean = true,
        .pixels = {{2, 0, 0, kColours[1]}, {2, 9, 9, kColours[1]}}};
    QTest::newRow("100000 tiny frames")
        << Outcome{.file = manyTinyFrames(100000, 4), .frames = 100000, .clean = true};
    // A sound 6-byte header (the GIF header is signature and version) with
    // nothing after it holds no image; only the two versions are GIFs.
    QTest::newRow("signature only")
        << Outcome{.file = QByteArray("GIF89a"), .error = Error::NoImageData};
    QTest::newRow("GIF87a accepted")
        << Outcome{.file = "GIF87a" + oneFrame().mid(6), .frames = 1, .clean = true};
    for (const char *sig : {"gif89a", "GIF89b", "GIF\0\0\0"})
        QTest::addRow("bad signature %s", QByteArray(sig, 6).toHex().constData())
            << Outcome{.file = QByteArray(sig, 6) + oneFrame().mid(6), .error = Error::NotGif};
}

void HostileInput::outcomes()
{
    QFETCH(Outcome, o);
    QVERIFY2(!o.file.isEmpty(), "the file could not be built as described");

    const Decoded out = decodeAll(memorySource(o.file), {}, {.keepCanvases = 8});
    if (o.frames == kAnySound && out.error.code == Error::NoImageData)
        return;
    QVERIFY2(out.error.code == o.error,
        qPrintable(QStringLiteral("wanted error \"%1\", got \"%2\"")
                       .arg(QString::fromUtf8(toString(o.error).data()),
                           QString::fromStdString(out.error.message()))));
    if (o.error != Error::None)
        return;
    QVERIFY2(out.framesAtOpen >= 1, "opened with no frame");
    const auto drawn = std::size_t(out.results.size());
    if (o.frames < 0)
        QVERIFY2(drawn >= 1, "no frame drawn");
    else
        QVERIFY2(drawn == std::size_t(o.frames),
            qPrintable(QStringLiteral("wanted %1 frames drawn, got %2").arg(o.frames).arg(drawn)));
    QVERIFY2(out.frames.size() <= out.framesAtOpen, "frame count grew while decoding");
    QVERIFY2(!out.dirtyOutside, "a dirty rectangle reaches outside the canvas");
    QVERIFY2(!out.outsideTouched, "a pixel outside the canvas was written");
    for (const QString &w : o.warnings)
        QVERIFY2(std::any_of(out.warnings.begin(), out.warnings.end(),
                     [&](const QString &s) { return s.startsWith(w); }),
            qPrintable(
                QStringLiteral("wanted warning \"%1\", got [%2]").arg(w, out.warnings.join(", "))));
    if (o.clean)
        QVERIFY2(out.warnings.isEmpty(),
            qPrintable("wanted no warning, got: " + out.warnings.join(", ")));
    for (const Probe &p : o.pixels) {
        QVERIFY2(p.frame < out.canvases.size(),
            qPrintable(QStringLiteral("wanted frame %1, only %2 kept")
                           .arg(p.frame)
                           .arg(out.canvases.size())));
        const QRgb seen = out.canvases[p.frame].pixel(p.x, p.y);
        QVERIFY2(seen == p.argb,
            qPrintable(QStringLiteral("frame %1 (%2,%3): wanted %4, got %5")
                           .arg(p.frame)
                           .arg(p.x)
                           .arg(p.y)
                           .arg(argbText(p.argb), argbText(seen))));
    }
}

void HostileInput::largeFrameFromFewBytes()
{
    // 4000 x 4000 (16 Mpx, inside the default limit) from a few kilobytes of
    // self-referencing codes: the frame decodes whole and correctly.
    const QByteArray file = hugeFrameFromKwkwk(4000, 4000);
    QVERIFY2(file.size() < 16 * 1024, qPrintable(QString::number(file.size())));
    const Decoded out = decodeAll(memorySource(file), {}, {.keepCanvases = 1});
    QVERIFY2(!out.error, out.error.message().c_str());
    QCOMPARE(out.results.size(), 1);
    QVERIFY2(out.warnings.isEmpty(), qPrintable(out.warnings.join(", ")));
    const QImage &canvas = out.canvases.at(0);
    const QRgb colour0 = kColours[0];
    for (int y = 0; y < canvas.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
        const QRgb *wrong
            = std::find_if(row, row + canvas.width(), [&](QRgb p) { return p != row[0]; });
        if (wrong != row + canvas.width() || canvas.pixel(0, y) != colour0)
            QFAIL(qPrintable(QStringLiteral("row %1: wanted %2 throughout, seen %3 at x = %4")
                                 .arg(y)
                                 .arg(argbText(colour0))
                                 .arg(argbText(canvas.pixel(int(wrong - row) % canvas.width(), y)))
                                 .arg(int(wrong - row) % canvas.width())));
    }

    // 8000 x 8000 from the same kind of data, above a 16 Mpx limit: refused
    // at open with its size in the message.
    Limits small;
    small.maxCanvasPixels = 16 * 1000 * 1000;
    const Decoded refused = decodeAll(memorySource(hugeFrameFromKwkwk(8000, 8000)), small);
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
    ErrorInfo error;
    const std::unique_ptr<GifDecoder> decoder
        = GifDecoder::open(memorySource(file), limits, &error);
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
    const Decoded out
        = decodeAll(memorySource(manyTinyFrames(2000, 4096)), {}, {.keepCanvases = 0});
    QVERIFY2(!out.error, out.error.message().c_str());
    QCOMPARE(out.width, 4096);
    QCOMPARE(out.results.size(), 2000);
    for (int i = 1; i < out.results.size(); ++i) {
        const Rect &d = out.results[i].dirty;
        QVERIFY2(std::uint64_t(d.width) * d.height <= 1,
            qPrintable(QStringLiteral("frame %1: dirty %2 x %3, wanted at most its 1 x 1 pixel")
                           .arg(i)
                           .arg(d.width)
                           .arg(d.height)));
    }
}

QTEST_GUILESS_MAIN(HostileInput)
#include "tst_hostileinput.moc"
