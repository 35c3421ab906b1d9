// SPDX-License-Identifier: MIT
// The image-format plugin as Qt programs meet it: QImageReader and QMovie
// with the plugin chosen through QT_PLUGIN_PATH (set by ctest), checked
// against the engine decoding the same bytes.

#include "decodeall.h"
#include "gifbuilder.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QMovie>
#include <QSignalSpy>
#include <QTest>

using namespace quorvel::test;

namespace {

// Checks the GIF plugin, reached through QImageReader and QMovie, against the engine decoding the
// same bytes directly. Most inputs are built in memory by animation() or layered(); engineFrames()
// supplies the expected canvases, and whereDiffers() compares them with the reader's images once
// asEngineCanvas() has converted those. initTestCase() has to pass first, because with another
// plugin chosen the comparisons would judge the wrong decoder. The hostile-file and corpus tests
// read files from disk instead, from directories given by environment variables and a compile-time
// macro.
constexpr char kDecoderKey[] = "Decoder";
constexpr char kOurs[] = "Quorvel";
constexpr int kMaxReads = 5000; // more than any file here holds

// One frame of animation(): its delay in hundredths of a second, and its rectangle, which should
// lie within the 8x8 canvas.
struct Step {
    int delayCs = 0;
    QRect rect;
};

// An 8x8 animation of solid frames, one colour each, at the given rectangles.
QByteArray animation(const QList<Step> &steps, std::optional<int> loop = std::nullopt)
{
    GifBuilder gif;
    gif.header(8, 8, distinctColours(8));
    // An absent loop count writes no extension at all, which is a different file from one that
    // stores 0; loopCount() tests both.
    if (loop)
        gif.loop(*loop);
    // Disposal 1 leaves each frame in place, so a smaller frame is drawn over what came before.
    // The colour index wraps at 8 to stay inside the palette.
    for (int i = 0; i < steps.size(); ++i) {
        const QRect r = steps[i].rect;
        gif.gce(1, steps[i].delayCs);
        gif.image({.left = r.x(),
            .top = r.y(),
            .width = r.width(),
            .height = r.height(),
            .indices
            = std::vector<std::uint8_t>(std::size_t(r.width() * r.height()), std::uint8_t(i % 8))});
    }
    return gif.trailer().bytes();
}

// Only the first frame covers the canvas. The others are patches, so a canvas is right only if
// every frame before it was composed too. The delays include 0 to reach the rule for very short
// delays in readsFrames().
const QList<Step> kFourFrames = {
    {.delayCs = 2, .rect = {0, 0, 8, 8}},
    {.delayCs = 5, .rect = {2, 2, 4, 4}},
    {.delayCs = 0, .rect = {0, 4, 8, 4}},
    {.delayCs = 10, .rect = {6, 0, 2, 8}},
};

// Returns an empty string when the images match, otherwise the first difference in row order.
// Sizes are compared first, which keeps the pixel loop inside both images.
QString whereDiffers(const QImage &seen, const QImage &wanted)
{
    if (seen.size() != wanted.size())
        return QStringLiteral("size %1x%2, wanted %3x%4")
            .arg(seen.width())
            .arg(seen.height())
            .arg(wanted.width())
            .arg(wanted.height());
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            if (seen.pixel(x, y) != wanted.pixel(x, y))
                return QStringLiteral("pixel (%1, %2) is %3, wanted %4")
                    .arg(x)
                    .arg(y)
                    .arg(argbText(seen.pixel(x, y)), argbText(wanted.pixel(x, y)));
    return {};
}

// The engine's canvases in the reader's terms.
QImage asEngineCanvas(const QImage &image)
{
    // The reader's images may be premultiplied or have no alpha, while RGBA8888 is neither. GIF
    // pixels are either opaque or fully transparent, so the conversion loses no colour that can be
    // seen.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// The list index is the frame number. For damaged or cut input the list is as long as the engine
// got, and that length is itself an expected value.
QList<QImage> engineFrames(const QByteArray &bytes)
{
    return decodeAll(memorySource(bytes)).canvases;
}

// Files that the engine's own hostile-input tests and the fuzzer found
// troublesome, plus the real-world robustness set when it is there.
QStringList hostileFilePaths()
{
    QStringList dirs{QDir(qEnvironmentVariable("QUORVEL_FIXTURES_DIR")).filePath("gif"),
        QStringLiteral(QUORVEL_FUZZ_REGRESSIONS_DIR)};
    const QString corpus = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    if (!corpus.isEmpty())
        dirs << QDir(corpus).filePath("robustness");
    // The iterator does not descend into subdirectories, and a directory that does not exist
    // simply adds no files.
    QStringList files;
    for (const QString &dir : dirs) {
        QDirIterator it(dir, {QStringLiteral("*.gif")}, QDir::Files);
        while (it.hasNext())
            files << it.next();
    }
    // Directory iteration has no fixed order; sorting keeps the test rows in the same order from
    // run to run.
    files.sort();
    return files;
}

} // namespace

class TestImageFormatPlugin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void decoderText();
    void options();
    void readsFrames();
    void loopCount_data();
    void loopCount();
    void jumpToImage_data();
    void jumpToImage();
    void jumpToNextImage();
    void transparency_data();
    void transparency();
    void allocationLimit_data();
    void allocationLimit();
    void truncatedAtEveryByte();
    void hostileFiles_data();
    void hostileFiles();
    void corpus_data();
    void corpus();
    void moviePlays();
};

// QtTest runs this before the other slots and skips them all if it fails, so a wrong plugin path
// shows up as one clear message instead of many pixel differences.
void TestImageFormatPlugin::initTestCase()
{
    QBuffer buffer;
    buffer.setData(animation(kFourFrames));
    QImageReader reader(&buffer);
    if (reader.text(QLatin1String(kDecoderKey)) != QLatin1String(kOurs))
        QFAIL(qPrintable(QStringLiteral("our plugin was not chosen for gif (QT_PLUGIN_PATH=%1)")
                             .arg(qEnvironmentVariable("QT_PLUGIN_PATH"))));
}

// The text must be available from the reader before any frame is read, and also on the image
// itself, for code that keeps only the image.
void TestImageFormatPlugin::decoderText()
{
    QBuffer buffer;
    buffer.setData(animation(kFourFrames));
    QImageReader reader(&buffer);
    QCOMPARE(reader.format(), QByteArray("gif"));
    QVERIFY(reader.textKeys().contains(QLatin1String(kDecoderKey)));
    QCOMPARE(reader.text(QLatin1String(kDecoderKey)), QLatin1String(kOurs));
    const QImage image = reader.read();
    QCOMPARE(image.text(QLatin1String(kDecoderKey)), QLatin1String(kOurs));
}

// These answers are asked for before any read. The format is the announced one; transparency()
// expects opaque canvases to arrive as images without alpha all the same.
void TestImageFormatPlugin::options()
{
    QBuffer buffer;
    buffer.setData(animation(kFourFrames));
    QImageReader reader(&buffer);
    QCOMPARE(reader.size(), QSize(8, 8));
    QVERIFY(reader.supportsAnimation());
    QCOMPARE(reader.imageFormat(), QImage::Format_ARGB32_Premultiplied);

    // The same first frame alone, delay included, must not count as an animation.
    QBuffer still;
    still.setData(animation({kFourFrames.first()}));
    QImageReader stillReader(&still);
    QCOMPARE(stillReader.supportsAnimation(), false);
    QCOMPARE(stillReader.imageCount(), 1);
}

void TestImageFormatPlugin::readsFrames()
{
    const QByteArray bytes = animation(kFourFrames);
    const QList<QImage> wanted = engineFrames(bytes);
    QCOMPARE(wanted.size(), kFourFrames.size());
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    QCOMPARE(reader.imageCount(), kFourFrames.size());
    for (int i = 0; i < kFourFrames.size(); ++i) {
        QVERIFY2(reader.canRead(), qPrintable(QStringLiteral("before frame %1").arg(i)));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(reader.currentImageNumber(), i);
        // The rectangle is the frame's own patch, although the image returned is the whole canvas:
        // frame 1 reports 4x4 at (2, 2) in an 8x8 image.
        QCOMPARE(reader.currentImageRect(), kFourFrames[i].rect);
        const int delayCs = kFourFrames[i].delayCs;
        // Delays of 0 or 1 hundredths become 100 ms and longer ones are only converted, so the
        // four frames give 20, 50, 100 and 100 ms.
        QCOMPARE(reader.nextImageDelay(), delayCs <= 1 ? 100 : delayCs * 10);
        const QString difference = whereDiffers(asEngineCanvas(image), wanted[i]);
        QVERIFY2(difference.isEmpty(),
            qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(difference)));
    }
    // Reading stops after the last frame; it does not wrap round to the first.
    QVERIFY(!reader.canRead());
    QVERIFY(reader.read().isNull());
}

// The expected values count repeats after the first play, with -1 for forever. A missing extension
// therefore gives 0, while a stored 0 gives -1.
void TestImageFormatPlugin::loopCount_data()
{
    QTest::addColumn<std::optional<int>>("stored");
    QTest::addColumn<int>("loops");
    QTest::newRow("no loop extension: once") << std::optional<int>() << 0;
    QTest::newRow("stored 0: forever") << std::optional<int>(0) << -1;
    QTest::newRow("stored 3: four plays") << std::optional<int>(3) << 3;
}

void TestImageFormatPlugin::loopCount()
{
    QFETCH(std::optional<int>, stored);
    QFETCH(int, loops);
    QBuffer buffer;
    buffer.setData(animation(kFourFrames, stored));
    QImageReader reader(&buffer);
    QCOMPARE(reader.loopCount(), loops);
}

// readFirst frames are read before the jump. With four frames the valid targets are 0 to 3, so 4
// is the first one past the end, and the backward rows need frames that have already gone by.
void TestImageFormatPlugin::jumpToImage_data()
{
    QTest::addColumn<int>("readFirst");
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("lands");
    QTest::newRow("forward from the start") << 0 << 2 << true;
    QTest::newRow("to the next frame") << 1 << 1 << true;
    QTest::newRow("back after two") << 2 << 0 << true;
    QTest::newRow("back to the middle from the end") << 4 << 1 << true;
    QTest::newRow("to the last") << 1 << 3 << true;
    QTest::newRow("past the end") << 1 << 4 << false;
    QTest::newRow("negative") << 0 << -1 << false;
}

void TestImageFormatPlugin::jumpToImage()
{
    QFETCH(int, readFirst);
    QFETCH(int, target);
    QFETCH(bool, lands);
    const QByteArray bytes = animation(kFourFrames);
    const QList<QImage> wanted = engineFrames(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    for (int i = 0; i < readFirst; ++i)
        QVERIFY(!reader.read().isNull());
    QCOMPARE(reader.jumpToImage(target), lands);
    if (!lands)
        return;
    QCOMPARE(reader.currentImageNumber(), target);
    const QImage image = reader.read();
    // The jump only selects the frame: the next read returns the target itself and the number
    // stays put. Its canvas must also hold the patches of the frames that were jumped over.
    QCOMPARE(reader.currentImageNumber(), target);
    const QString difference = whereDiffers(asEngineCanvas(image), wanted[target]);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Unlike jumpToImage(), this call consumes the frame it lands on. The first call reaches frame 0
// and the second frame 1, so the read returns frame 2; one more call reaches frame 3 and the next
// one fails.
void TestImageFormatPlugin::jumpToNextImage()
{
    const QByteArray bytes = animation(kFourFrames);
    const QList<QImage> wanted = engineFrames(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    QVERIFY(reader.jumpToNextImage());
    QCOMPARE(reader.currentImageNumber(), 0);
    QVERIFY(reader.jumpToNextImage());
    const QImage image = reader.read();
    QCOMPARE(reader.currentImageNumber(), 2);
    const QString difference = whereDiffers(asEngineCanvas(image), wanted[2]);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QVERIFY(reader.jumpToNextImage());
    QVERIFY(!reader.jumpToNextImage());
}

namespace {

// One frame of layered(). Disposal 1 leaves the frame, 2 restores the background and 3 restores
// the previous canvas. usesTransparent needs transparent to be set, since -1 would turn into index
// 255, outside the palette.
struct Layer {
    QRect rect;
    int disposal = 1;
    int transparent = -1; // the index that is transparent, -1 for none
    bool usesTransparent = false; // the top-left pixel has that index
};

// An 8x8 animation of the layers, each filled with colour 1 + its number.
QByteArray layered(const QList<Layer> &layers)
{
    GifBuilder gif;
    gif.header(8, 8, distinctColours(8));
    for (int i = 0; i < layers.size(); ++i) {
        const Layer &layer = layers[i];
        // Filling starts at colour 1, which leaves index 0 free to be the transparent one. With
        // eight colours, that allows at most seven layers.
        std::vector<std::uint8_t> indices(
            std::size_t(layer.rect.width() * layer.rect.height()), std::uint8_t(1 + i));
        if (layer.usesTransparent)
            indices[0] = std::uint8_t(layer.transparent);
        gif.gce(layer.disposal, 2, layer.transparent);
        gif.image({.left = layer.rect.x(),
            .top = layer.rect.y(),
            .width = layer.rect.width(),
            .height = layer.rect.height(),
            .indices = indices});
    }
    return gif.trailer().bytes();
}

} // namespace

// Whether a canvas is opaque depends on the earlier frames and their disposal as well as on the
// frame itself. The 4x4 middle covers 16 of the 64 pixels, so over an empty canvas it leaves 48
// clear.
void TestImageFormatPlugin::transparency_data()
{
    const QRect all(0, 0, 8, 8), middle(2, 2, 4, 4);
    QTest::addColumn<QList<Layer>>("layers");
    QTest::addColumn<QList<bool>>("opaque"); // per frame: read as an image without alpha
    QTest::newRow("opaque frames")
        << QList<Layer>{{.rect = all}, {.rect = middle}} << QList<bool>{true, true};
    // Frame 1 covers everything, yet alpha is still expected: once frame 0 has left holes, a later
    // full cover does not bring back an image without alpha.
    QTest::newRow("frame 0 leaves the rest empty")
        << QList<Layer>{{.rect = middle}, {.rect = all}} << QList<bool>{false, false};
    QTest::newRow("frame 0 shows its transparent colour")
        << QList<Layer>{{.rect = all, .transparent = 0, .usesTransparent = true}, {.rect = all}}
        << QList<bool>{false, false};
    // Declaring a transparent index is not enough to lose opacity; some pixel has to use it.
    QTest::newRow("frame 0 declares a transparent colour it does not use") << QList<Layer>{
        {.rect = all, .transparent = 0}, {.rect = middle}} << QList<bool>{true, true};
    QTest::newRow("restore to background, a smaller frame next")
        << QList<Layer>{{.rect = all, .disposal = 2}, {.rect = middle}} << QList<bool>{true, false};
    QTest::newRow("restore to background, covered again") << QList<Layer>{
        {.rect = middle, .disposal = 2}, {.rect = all}} << QList<bool>{false, false};
    // Frame 1's disposal clears the middle, but frame 2 fills all 64 pixels again. As frame 0 was
    // opaque, no frame here has alpha.
    QTest::newRow("restore to background of a part, covered") << QList<Layer>{{.rect = all},
        {.rect = middle, .disposal = 2}, {.rect = all}} << QList<bool>{true, true, true};
    QTest::newRow("restore to background, covered with a transparent pixel") << QList<Layer>{
        {.rect = all, .disposal = 2},
        {.rect = all, .transparent = 0, .usesTransparent = true}} << QList<bool>{true, false};
    // Nothing precedes frame 0, so restoring to previous gives the empty canvas, and the middle
    // then leaves 48 pixels clear.
    QTest::newRow("frame 0 restored to the empty canvas")
        << QList<Layer>{{.rect = all, .disposal = 3}, {.rect = middle}} << QList<bool>{true, false};
    QTest::newRow("each frame restored to previous: the empty canvas again") << QList<Layer>{
        {.rect = all, .disposal = 3}, {.rect = all, .disposal = 3},
        {.rect = middle}} << QList<bool>{true, true, false};
    // Here the previous canvas is the opaque frame 0, so restoring it keeps the animation opaque.
    QTest::newRow("a later frame restored to previous")
        << QList<Layer>{{.rect = all}, {.rect = middle, .disposal = 3}, {.rect = middle}}
        << QList<bool>{true, true, true};
}

// Pixels always as the engine drew them; an image without alpha exactly
// when the canvas is known to be opaque.
void TestImageFormatPlugin::transparency()
{
    QFETCH(QList<Layer>, layers);
    QFETCH(QList<bool>, opaque);
    const QByteArray bytes = layered(layers);
    const QList<QImage> wanted = engineFrames(bytes);
    QCOMPARE(wanted.size(), layers.size());
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    for (int i = 0; i < layers.size(); ++i) {
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        const QString difference = whereDiffers(asEngineCanvas(image), wanted[i]);
        QVERIFY2(difference.isEmpty(),
            qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(difference)));
        // The two flags are opposites: an image expected to be opaque must have no alpha channel,
        // and any other must have one.
        QVERIFY2(
            image.hasAlphaChannel() != opaque[i], qPrintable(QStringLiteral("frame %1").arg(i)));
    }
    // A jump lands on the same pixels.
    QVERIFY(reader.jumpToImage(int(layers.size()) - 1));
    const QImage last = reader.read();
    QVERIFY(whereDiffers(asEngineCanvas(last), wanted.last()).isEmpty());
}

void TestImageFormatPlugin::allocationLimit_data()
{
    QTest::addColumn<int>("limitMiB");
    QTest::addColumn<bool>("reads");
    // The canvas is 1024 x 1024 x 4 bytes: 4 MiB.
    QTest::newRow("no limit") << 0 << true;
    QTest::newRow("limit above the canvas") << 8 << true;
    QTest::newRow("limit below the canvas") << 2 << false;
}

void TestImageFormatPlugin::allocationLimit()
{
    QFETCH(int, limitMiB);
    QFETCH(bool, reads);
    GifBuilder gif;
    // One pixel on a large canvas keeps the file tiny, so it is the canvas that meets the limit
    // and not the data.
    gif.header(1024, 1024, distinctColours(4)).image({.width = 1, .height = 1, .indices = {1}});
    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(limitMiB);
    QBuffer buffer;
    buffer.setData(gif.trailer().bytes());
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    // The limit is shared by the whole process. It is put back before the checks because a failing
    // QCOMPARE returns at once and would leave it set for later tests.
    QImageReader::setAllocationLimit(before);
    QCOMPARE(!image.isNull(), reads);
    if (reads)
        QCOMPARE(image.size(), QSize(1024, 1024));
}

// Cuts the file at every length from 0 up to one byte short. For each cut the reader must give
// exactly the frames the engine gives for the same bytes, which may be none.
void TestImageFormatPlugin::truncatedAtEveryByte()
{
    const QByteArray bytes = animation(kFourFrames);
    const QList<QImage> wanted = engineFrames(bytes);
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        QBuffer buffer;
        buffer.setData(bytes.left(cut));
        // The format is named because the shortest cuts do not hold enough of the signature to be
        // recognised.
        QImageReader reader(&buffer, "gif");
        const QList<QImage> wantedHere = engineFrames(bytes.left(cut));
        int frame = 0;
        for (QImage image = reader.read(); !image.isNull(); image = reader.read(), ++frame) {
            // Has to come before the lookup below, which would otherwise run past the list if the
            // reader returned an extra frame.
            QVERIFY2(frame < wantedHere.size(), qPrintable(QStringLiteral("cut %1").arg(cut)));
            const QString difference = whereDiffers(asEngineCanvas(image), wantedHere[frame]);
            QVERIFY2(difference.isEmpty(),
                qPrintable(
                    QStringLiteral("cut %1, frame %2: %3").arg(cut).arg(frame).arg(difference)));
        }
        // The loop catches extra frames; this catches missing ones.
        QCOMPARE(frame, int(wantedHere.size()));
    }
    QCOMPARE(wanted.size(), kFourFrames.size());
}

void TestImageFormatPlugin::hostileFiles_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &path : hostileFilePaths())
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

// An error or frames, never a crash: every frame the canvas's size, and
// jumps about the file on top.
void TestImageFormatPlugin::hostileFiles()
{
    QFETCH(QString, path);
    // Naming the format sends a file to the gif plugin even when its first bytes are damaged.
    QImageReader reader(path, "gif");
    const QSize size = reader.size();
    const int count = reader.imageCount();
    int frames = 0;
    // The bound ends the loop even if a file kept on yielding images.
    for (QImage image = reader.read(); !image.isNull() && frames < kMaxReads;
         image = reader.read(), ++frames)
        QCOMPARE(image.size(), size);
    // Fewer frames than counted is accepted, as a damaged frame can end reading early; more is
    // not.
    QVERIFY2(frames <= count,
        qPrintable(QStringLiteral("%1 frames read, %2 counted").arg(frames).arg(count)));
    if (count > 0) {
        // What the jumps and reads return is ignored on purpose, since a damaged frame may fail;
        // they only have to come back. Going to the last frame and then to the first tries both
        // directions.
        reader.jumpToImage(count - 1);
        reader.read();
        reader.jumpToImage(0);
        reader.read();
    }
}

void TestImageFormatPlugin::corpus_data()
{
    QTest::addColumn<QString>("path");
    const QString dir = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    const QStringList files
        = QDir(dir).entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    // Without this, a machine that has no corpus would have a data test with no rows; skipping
    // names the directory instead.
    if (files.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no corpus at '%1': skipped").arg(dir)));
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << QDir(dir).filePath(name);
}

// Frame by frame in step with the engine: pixels, delays, count and loops.
void TestImageFormatPlugin::corpus()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ErrorInfo error;
    auto decoder = GifDecoder::open(memorySource(bytes), Limits{}, &error);
    QVERIFY2(decoder, "the engine opens every corpus file");
    QImage canvas(int(decoder->width()), int(decoder->height()), QImage::Format_RGBA8888);
    // The decoder draws through this view straight into the canvas's pixels, so the canvas must
    // outlive it and keep its buffer. Each decoded frame builds on what the last one left there.
    const CanvasView view{reinterpret_cast<std::byte *>(canvas.bits()), decoder->width(),
        decoder->height(), std::size_t(canvas.bytesPerLine()), PixelOrder::RGBA};

    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    QCOMPARE(reader.text(QLatin1String(kDecoderKey)), QLatin1String(kOurs));
    QCOMPARE(reader.imageCount(), int(decoder->frameCount()));
    const std::uint32_t plays = totalPlays(decoder->loopCount());
    // The engine counts total plays, with 0 for forever, and Qt counts repeats: 0 becomes -1, 1
    // becomes 0 and 4 becomes 3.
    QCOMPARE(reader.loopCount(), plays == 0 ? -1 : int(plays) - 1);
    int framesRead = 0;
    for (int frame = 0; frame < kMaxReads; ++frame) {
        // Engine and reader each advance by one frame per pass, which is what keeps the comparison
        // in step.
        const DecodeResult result = decoder->decodeNext(view);
        const QImage image = reader.read();
        // When the engine has nothing more to draw, the reader must have stopped at the same
        // frame.
        if (!result.drawn()) {
            QVERIFY2(image.isNull(),
                qPrintable(QStringLiteral("frame %1 read past the engine's end").arg(frame)));
            break;
        }
        QVERIFY2(!image.isNull(),
            qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(reader.errorString())));
        QCOMPARE(
            reader.nextImageDelay(), int(decoder->frame(result.frameIndex).effectiveDelayMs()));
        const QString difference = whereDiffers(asEngineCanvas(image), canvas);
        QVERIFY2(difference.isEmpty(),
            qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(difference)));
        ++framesRead;
        // The engine announces its last frame as it draws it, so one extra read checks that the
        // reader ends there as well.
        if (result.status == DecodeStatus::LastFrame) {
            QVERIFY(reader.read().isNull());
            break;
        }
    }
    // Without this, a file from which neither side gets a frame would pass.
    QVERIFY(framesRead > 0);
}

void TestImageFormatPlugin::moviePlays()
{
    const QByteArray bytes = animation(kFourFrames, 1);
    const QList<QImage> wanted = engineFrames(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    QMovie movie(&buffer);
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), kFourFrames.size());
    QCOMPARE(movie.loopCount(), 1);
    QList<QImage> shown;
    // The image is taken inside the signal, while the movie is still on that frame.
    connect(&movie, &QMovie::frameChanged, this, [&] { shown << movie.currentImage(); });
    // The spy exists before start(), so the end cannot be missed. The delays add up to 270 ms a
    // play, which leaves the 10 s limit far off.
    QSignalSpy finished(&movie, &QMovie::finished);
    movie.start();
    QVERIFY(finished.wait(10000));
    // Two plays of four frames.
    QCOMPARE(shown.size(), 2 * kFourFrames.size());
    // Image 4 is compared with canvas 0 again, so the second play must start afresh and not over
    // the last canvas of the first.
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown[i].text(QLatin1String(kDecoderKey)), QLatin1String(kOurs));
        const QString difference
            = whereDiffers(asEngineCanvas(shown[i]), wanted[i % kFourFrames.size()]);
        QVERIFY2(difference.isEmpty(),
            qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(difference)));
    }
}

QTEST_MAIN(TestImageFormatPlugin)
#include "tst_imageformatplugin.moc"
