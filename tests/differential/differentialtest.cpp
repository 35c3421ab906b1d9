// SPDX-License-Identifier: MIT
// Our frames against independent decoders on the real-world corpus
// (QUORVEL_CORPUS_DIR) and on fixtures/: giflib for the stored fields and raw pixel indices,
// composited here by ReferenceCompositor, and Qt's own GIF reader for the
// composited frames. In the giflib rows our parallel decoder runs beside the
// single-threaded one and must agree with it after every frame. See README.md.
#include "gifliboracle.h"
#include "referencecompositor.h"

#include "engine/gif/gifdecoder.h"
#include "engine/io/bytesource.h"
#include "engine/parallel/threadpool.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace core = quorvel::core;

namespace {

// 0: every frame. QUORVEL_DIFFERENTIAL_FRAMES_LIMIT=N compares only the first
// N frames of each file, for quick runs.
constexpr int kDefaultFramesLimit = 0;

// Our engine, frame after frame, onto one RGBA canvas; with a pool, the
// same file also decoded on its threads beside it, which must agree.
class OurFrames {
public:
    bool open(const QString &path, core::FileMode mode, core::ThreadPool *pool = nullptr)
    {
        if (!one_.open(path, mode, &error_))
            return false;
        if (pool) {
            many_.emplace();
            core::ErrorInfo error;
            if (!many_->open(path, mode, &error)) {
                mismatch_ = QStringLiteral("the parallel decoder does not open it: %1")
                                .arg(QString::fromStdString(error.message()));
                return true;
            }
            many_->decoder->setThreadPool(pool);
            many_->decoder->setTestHooks(core::TestHooks::everyPath());
        }
        return true;
    }

    // Draws the next frame and copies its stored fields; false at the end.
    bool next(core::FrameInfo *info)
    {
        if (finished_)
            return false;
        const core::DecodeResult drawn = one_.next();
        if (many_ && mismatch_.isEmpty())
            compareTwin(drawn);
        if (drawn.status == core::DecodeStatus::End || drawn.status == core::DecodeStatus::Failed) {
            finished_ = true;
            return false;
        }
        finished_ = drawn.status == core::DecodeStatus::LastFrame;
        *info = one_.decoder->frame(drawn.frameIndex);
        return true;
    }

    int width() const { return int(one_.decoder->width()); }
    int height() const { return int(one_.decoder->height()); }
    const std::uint8_t *canvas() const { return one_.canvas.data(); }
    const core::GifDecoder &decoder() const { return *one_.decoder; }
    QString error() const { return QString::fromStdString(error_.message()); }
    QString warnings() const { return warningsOf(*one_.decoder); }
    // Empty while the parallel decoder agrees; else where it first did not.
    const QString &mismatch() const { return mismatch_; }

private:
    struct Side {
        bool open(const QString &path, core::FileMode mode, core::ErrorInfo *error)
        {
            const core::Limits limits;
            if (auto source
                = core::openFile(QFile::encodeName(path).toStdString(), mode, limits, error))
                decoder = core::GifDecoder::open(std::move(source), limits, error);
            if (!decoder)
                return false;
            canvas.assign(std::size_t(decoder->width()) * decoder->height() * 4, 0);
            return true;
        }
        core::DecodeResult next()
        {
            const core::CanvasView view{reinterpret_cast<std::byte *>(canvas.data()),
                decoder->width(), decoder->height(), std::size_t(decoder->width()) * 4,
                core::PixelOrder::RGBA};
            return decoder->decodeNext(view);
        }
        std::unique_ptr<core::GifDecoder> decoder;
        std::vector<std::uint8_t> canvas;
    };

    static QString warningsOf(const core::GifDecoder &decoder)
    {
        QStringList texts;
        for (const core::Warning &warning : decoder.warnings())
            texts << QString::fromStdString(warning.message());
        return texts.join(QStringLiteral(", "));
    }

    static QString describe(const core::DecodeResult &r, const core::GifDecoder &d)
    {
        return QStringLiteral("status %1, frame %2, dirty %3,%4 %5x%6, damage %7, %8 frames, "
                              "warnings [%9]")
            .arg(int(r.status))
            .arg(r.frameIndex)
            .arg(r.dirty.left)
            .arg(r.dirty.top)
            .arg(r.dirty.width)
            .arg(r.dirty.height)
            .arg(r.damage ? QString::fromStdString(r.damage->message()) : QStringLiteral("none"))
            .arg(d.frameCount())
            .arg(warningsOf(d));
    }

    void compareTwin(const core::DecodeResult &wanted)
    {
        const core::DecodeResult seen = many_->next();
        const QString a = describe(wanted, *one_.decoder), b = describe(seen, *many_->decoder);
        if (a != b)
            mismatch_ = QStringLiteral("parallel decoder: wanted %1, seen %2").arg(a, b);
        else if (many_->canvas != one_.canvas)
            mismatch_ = QStringLiteral("parallel decoder: canvas of frame %1 differs")
                            .arg(wanted.frameIndex);
    }

    Side one_;
    std::optional<Side> many_;
    core::ErrorInfo error_;
    QString mismatch_;
    bool finished_ = false;
};

QString rgbaText(const std::uint8_t *p)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]);
}

// Pixels are equal when both are transparent (whatever their colour bytes) or
// all four bytes agree.
bool samePixel(const std::uint8_t *a, const std::uint8_t *b)
{
    return (a[3] == 0 && b[3] == 0) || std::equal(a, a + 4, b);
}

// The first pixel (row by row) where two RGBA canvases of the same size differ
// under accept(), as "frame N (x,y): wanted ..., seen ...; K pixels differ".
using PixelAccept = std::function<bool(const std::uint8_t *wanted, const std::uint8_t *seen)>;
QString firstDifference(std::size_t frame, const std::uint8_t *wanted, std::size_t wantedStride,
    const std::uint8_t *seen, std::size_t seenStride, int width, int height,
    const PixelAccept &accept)
{
    QString first;
    qsizetype count = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *w = wanted + std::size_t(y) * wantedStride;
        const std::uint8_t *s = seen + std::size_t(y) * seenStride;
        for (int x = 0; x < width; ++x, w += 4, s += 4) {
            if (accept(w, s))
                continue;
            if (count++ == 0)
                first = QStringLiteral("frame %1 (%2,%3): wanted %4, seen %5")
                            .arg(frame)
                            .arg(x)
                            .arg(y)
                            .arg(rgbaText(w), rgbaText(s));
        }
    }
    if (count == 0)
        return {};
    return first
        + QStringLiteral("; %1 of %2 pixels differ").arg(count).arg(qsizetype(width) * height);
}

// The first stored field where giflib and we disagree.
QString firstFieldDifference(
    std::size_t index, const GiflibOracle::Frame &wanted, const core::FrameInfo &seen)
{
    const struct {
        const char *name;
        int wanted;
        int seen;
    } fields[] = {
        {"left", wanted.left, seen.left},
        {"top", wanted.top, seen.top},
        {"width", wanted.width, seen.width},
        {"height", wanted.height, seen.height},
        {"delay", wanted.delayCs, seen.delayCs},
        {"disposal", wanted.disposal, seen.disposalRaw},
        {"transparent index", wanted.transparent, seen.transparentIndex},
        {"interlaced", wanted.interlaced, seen.interlaced},
        {"local colour table", wanted.localTable, seen.hasLocalColorTable},
    };
    for (const auto &field : fields) {
        if (field.wanted != field.seen)
            return QStringLiteral("frame %1 %2: wanted %3, seen %4")
                .arg(index)
                .arg(QLatin1String(field.name))
                .arg(field.wanted)
                .arg(field.seen);
    }
    return {};
}

// The first frame, among the first `frames`, with a pixel index beyond its
// colour table (the transparent index aside), or -1.
long frameWithIndexBeyondTable(const GiflibOracle &gif, std::size_t frames)
{
    for (std::size_t i = 0; i < std::min(frames, gif.frames().size()); ++i) {
        const GiflibOracle::Frame &frame = gif.frames()[i];
        const std::size_t area = std::size_t(frame.width) * std::size_t(frame.height);
        for (std::size_t p = 0; p < area; ++p) {
            if (frame.indices[p] >= frame.colorCount && frame.indices[p] != frame.transparent)
                return long(i);
        }
    }
    return -1;
}

} // namespace

class DifferentialTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void giflib_data() { fileRows(); }
    void giflib();
    void qtReader_data() { fileRows(); }
    void qtReader();

private:
    void fileRows();
    std::size_t framesLimit(std::size_t frames) const
    {
        return framesLimit_ > 0 ? std::min(frames, std::size_t(framesLimit_)) : frames;
    }

    QStringList files_;
    int framesLimit_ = kDefaultFramesLimit;
    bool qtHasGif_ = false;
    // The parallel decoder's threads: an odd count, so that bands split unevenly.
    core::ThreadPool pool_{3};
};

void DifferentialTest::initTestCase()
{
    // Our own fixtures always; the real-world corpus when it is there.
    const QDir fixtures(QStringLiteral(QUORVEL_DIFFERENTIAL_FIXTURES));
    for (const QString &name :
        fixtures.entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name))
        files_ << fixtures.filePath(name);
    QVERIFY2(
        !files_.isEmpty(), qPrintable(QStringLiteral("no fixtures in %1").arg(fixtures.path())));
    const QString corpus = qEnvironmentVariable("QUORVEL_CORPUS_DIR");
    const QDir dir(corpus);
    const QStringList names = corpus.isEmpty() || !dir.exists()
        ? QStringList()
        : dir.entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        qInfo("no corpus *.gif at \"%s\" (QUORVEL_CORPUS_DIR): only the fixtures are compared",
            qPrintable(corpus));
    for (const QString &name : names)
        files_ << dir.filePath(name);

    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("QUORVEL_DIFFERENTIAL_FRAMES_LIMIT", &ok);
    if (ok && limit >= 0)
        framesLimit_ = limit;
    if (framesLimit_ > 0)
        qInfo("comparing at most %d frames per file (QUORVEL_DIFFERENTIAL_FRAMES_LIMIT, 0: all)",
            framesLimit_);
    qtHasGif_ = QImageReader::supportedImageFormats().contains("gif");
}

void DifferentialTest::fileRows()
{
    QTest::addColumn<QString>("path");
    for (const QString &path : std::as_const(files_))
        QTest::newRow(qPrintable(
            QFileInfo(path).dir().dirName() + QLatin1Char('/') + QFileInfo(path).fileName()))
            << path;
}

void DifferentialTest::giflib()
{
    QFETCH(QString, path);
    GiflibOracle gif(path);
    QVERIFY2(
        gif.isOpen(), qPrintable(QStringLiteral("giflib cannot open it: %1").arg(gif.error())));
    // A real file must open without an error in our decoder. Read from disk
    // as frames are needed here, preloaded in qtReader().
    OurFrames ours;
    QVERIFY2(ours.open(path, core::FileMode::Stream, &pool_),
        qPrintable(QStringLiteral("our decoder: %1").arg(ours.error())));
    if (!gif.error().isEmpty())
        qInfo("giflib read %zu complete frames, then: %s", gif.frames().size(),
            qPrintable(gif.error()));

    ReferenceCompositor reference(gif);
    QVERIFY2(ours.width() == reference.width() && ours.height() == reference.height(),
        qPrintable(QStringLiteral(
            "canvas: wanted %1 x %2 (screen %3 x %4, grown to the first frame), seen %5 x %6")
                       .arg(reference.width())
                       .arg(reference.height())
                       .arg(gif.screenWidth())
                       .arg(gif.screenHeight())
                       .arg(ours.width())
                       .arg(ours.height())));

    // With several loop blocks the choice among them is the engine's own
    // (tested with fixtures); here only a single one is compared.
    const std::vector<int> &loops = gif.loopCounts();
    if (loops.size() <= 1 && gif.error().isEmpty()) {
        const std::optional<std::uint16_t> seen = ours.decoder().loopCount();
        const QString seenText = seen ? QString::number(*seen) : QStringLiteral("none");
        const QString wantedText
            = loops.empty() ? QStringLiteral("none") : QString::number(loops.front());
        QVERIFY2(seenText == wantedText,
            qPrintable(QStringLiteral("loop count: wanted %1, seen %2").arg(wantedText, seenText)));
    }

    const std::size_t frames = gif.frames().size();
    const std::size_t limit = framesLimit(frames);
    const std::size_t stride = std::size_t(ours.width()) * 4;
    for (std::size_t i = 0; i < limit; ++i) {
        core::FrameInfo info;
        QVERIFY2(ours.next(&info),
            qPrintable(QStringLiteral("frames: giflib read %1, ours ended after %2 (%3)")
                           .arg(frames)
                           .arg(i)
                           .arg(ours.warnings())));
        QVERIFY2(ours.mismatch().isEmpty(), qPrintable(ours.mismatch()));
        const QString field = firstFieldDifference(i, gif.frames()[i], info);
        QVERIFY2(field.isEmpty(), qPrintable(field));
        reference.draw(i);
        const QString pixel = firstDifference(i, reference.canvas().data(), stride, ours.canvas(),
            stride, ours.width(), ours.height(), samePixel);
        QVERIFY2(pixel.isEmpty(), qPrintable(pixel));
    }
    if (limit == frames && gif.error().isEmpty()) {
        core::FrameInfo extra;
        QVERIFY2(!ours.next(&extra),
            qPrintable(QStringLiteral("frames: giflib read %1, ours has more").arg(frames)));
        QVERIFY2(ours.mismatch().isEmpty(), qPrintable(ours.mismatch()));
        QVERIFY2(ours.warnings().isEmpty(),
            qPrintable(
                QStringLiteral("giflib read the whole file, we warned: %1").arg(ours.warnings())));
    }
}

void DifferentialTest::qtReader()
{
    QFETCH(QString, path);
    if (!qtHasGif_)
        QSKIP("this Qt has no GIF reader (imageformats/libqgif.so)");
    OurFrames ours;
    QVERIFY2(ours.open(path, core::FileMode::Preload),
        qPrintable(QStringLiteral("our decoder: %1").arg(ours.error())));
    QImageReader reader(path, "gif");

    // Where we leave the canvas transparent (nothing drawn yet, a disposal-2
    // rectangle of a frame without a transparent index, restore-previous back
    // to before frame 0) Qt shows the background colour or opaque black. The
    // giflib comparison checks those pixels; here they only must not be drawn.
    GiflibOracle gif(path);
    const GifColorType *background = gif.backgroundColor();
    const PixelAccept accept = [background](const std::uint8_t *qt, const std::uint8_t *seen) {
        if (samePixel(qt, seen))
            return true;
        if (seen[3] != 0 || qt[3] != 255)
            return false;
        const bool black = qt[0] == 0 && qt[1] == 0 && qt[2] == 0;
        const bool isBackground = background && qt[0] == background->Red
            && qt[1] == background->Green && qt[2] == background->Blue;
        return black || isBackground;
    };

    const std::size_t limit = framesLimit(ours.decoder().frameCount());
    // Qt 6.4 shows such an index as opaque white, we (as browsers) as opaque black.
    if (const long beyond = frameWithIndexBeyondTable(gif, limit); beyond >= 0)
        QSKIP(
            qPrintable(QStringLiteral("frame %1 has a pixel index beyond its table").arg(beyond)));
    const std::size_t stride = std::size_t(ours.width()) * 4;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        core::FrameInfo info;
        if (!ours.next(&info))
            break;
        const QImage frame = reader.read();
        if (frame.isNull())
            break;
        // Qt's canvas is the logical screen; ours grows to the first frame.
        if (frame.width() != ours.width() || frame.height() != ours.height())
            QSKIP(qPrintable(QStringLiteral("Qt's canvas is %1 x %2, ours %3 x %4")
                                 .arg(frame.width())
                                 .arg(frame.height())
                                 .arg(ours.width())
                                 .arg(ours.height())));
        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
        const QString pixel = firstDifference(i, rgba.constBits(), std::size_t(rgba.bytesPerLine()),
            ours.canvas(), stride, ours.width(), ours.height(), accept);
        QVERIFY2(pixel.isEmpty(), qPrintable(pixel));
        ++compared;
        // Qt does not dispose of a frame that reaches past its canvas (it
        // keeps the frame's pixels where we clear or restore the visible part).
        const bool reachesPast
            = info.left + info.width > ours.width() || info.top + info.height > ours.height();
        if (reachesPast && info.disposal() != core::Disposal::Keep) {
            qInfo("compared %zu frames; Qt does not dispose of frame %zu, which reaches past the "
                  "canvas",
                compared, i);
            return;
        }
    }
    // On damage the two decoders may stop at different frames; otherwise Qt
    // must have as many frames as we do.
    QVERIFY2(compared == limit || !ours.warnings().isEmpty(),
        qPrintable(QStringLiteral("frames: Qt read %1, ours %2").arg(compared).arg(limit)));
    QVERIFY2(compared > 0,
        qPrintable(QStringLiteral("no frame compared: %1").arg(reader.errorString())));
}

QTEST_GUILESS_MAIN(DifferentialTest)
#include "differentialtest.moc"
