#include "framedumper.h"

#include "core/bytesource.h"
#include "core/gifdecoder.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>
#include <new>
#include <vector>

namespace core = quorvel::core;

namespace {

constexpr std::size_t kBytesPerPixel = 4;

QJsonObject frameJson(const core::FrameInfo &info, const QJsonValue &file)
{
    QJsonObject frame;
    frame[QStringLiteral("file")] = file;
    frame[QStringLiteral("delay_cs")] = int(info.delayCs);
    frame[QStringLiteral("left")] = int(info.left);
    frame[QStringLiteral("top")] = int(info.top);
    frame[QStringLiteral("width")] = int(info.width);
    frame[QStringLiteral("height")] = int(info.height);
    frame[QStringLiteral("disposal")] = int(info.disposalRaw);
    frame[QStringLiteral("transparent")] = info.transparentIndex < 0
        ? QJsonValue(QJsonValue::Null)
        : QJsonValue(info.transparentIndex);
    frame[QStringLiteral("interlaced")] = info.interlaced;
    return frame;
}

void printError(const std::string &path, const QString &text)
{
    std::fprintf(stderr, "quorvel-frames: %s: %s\n", path.c_str(), qPrintable(text));
}

} // namespace

FrameDumper::FrameDumper(Options options)
    : options_(std::move(options))
{
}

int FrameDumper::run()
{
    const bool writeFiles = options_.output == Output::Files;
    if (writeFiles && !QDir().mkpath(options_.outputDir)) {
        printError(options_.inputPath,
            QStringLiteral("cannot create the folder %1").arg(options_.outputDir));
        return 1;
    }

    QJsonArray frames;
    QJsonArray warnings;
    QString error;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    QJsonValue loopCount(QJsonValue::Null);

    const core::Limits limits;
    core::ErrorInfo openError;
    std::unique_ptr<core::GifDecoder> decoder;
    if (auto source
        = core::openFile(options_.inputPath, core::FileMode::Preload, limits, &openError))
        decoder = core::GifDecoder::open(std::move(source), limits, &openError);

    if (!decoder) {
        error = QString::fromStdString(openError.message());
    } else {
        width = decoder->width();
        height = decoder->height();
        const std::size_t stride = std::size_t(width) * kBytesPerPixel;
        std::vector<std::uint8_t> pixels;
        try {
            // The decoder has already checked the canvas against its pixel limit.
            pixels.resize(stride * height);
        } catch (const std::bad_alloc &) {
            error = QString::fromStdString(core::ErrorInfo{core::Error::OutOfMemory}.message());
        }
        const core::CanvasView canvas{reinterpret_cast<std::byte *>(pixels.data()), width, height,
            stride, core::PixelOrder::RGBA};

        const bool canvasIsEmpty = width == 0 || height == 0;
        while (error.isEmpty()) {
            if (options_.maxFrames && std::uint32_t(frames.size()) >= *options_.maxFrames)
                break;
            const core::DecodeResult drawn = decoder->decodeNext(canvas);
            if (drawn.status == core::DecodeStatus::End)
                break;
            if (drawn.status == core::DecodeStatus::Failed) {
                warnings.append(QStringLiteral("decoding failed at frame %1").arg(frames.size()));
                break;
            }
            // Copied now: the frame list may shrink on a later call.
            const core::FrameInfo info = decoder->frame(drawn.frameIndex);
            QJsonValue file(QJsonValue::Null);
            // A 0 x 0 canvas (screen and first frame both empty) has no PNG form.
            if (writeFiles && canvasIsEmpty) {
                if (frames.isEmpty())
                    warnings.append(QStringLiteral("empty canvas (%1 x %2): no PNG written")
                                        .arg(width)
                                        .arg(height));
            } else if (writeFiles) {
                const QString name
                    = QStringLiteral("frame-%1.png").arg(frames.size(), 4, 10, QLatin1Char('0'));
                if (!writeFrame(pixels.data(), width, height, name))
                    return 1;
                file = name;
            }
            frames.append(frameJson(info, file));
            if (drawn.status == core::DecodeStatus::LastFrame)
                break;
        }

        if (const auto loops = decoder->loopCount())
            loopCount = int(*loops);
        for (const core::Warning &warning : decoder->warnings())
            warnings.append(QString::fromStdString(warning.message()));
        if (error.isEmpty() && frames.isEmpty())
            error = QString::fromStdString(core::ErrorInfo{core::Error::NoImageData}.message());
    }

    result_ = QJsonObject{};
    result_[QStringLiteral("width")] = qint64(width);
    result_[QStringLiteral("height")] = qint64(height);
    result_[QStringLiteral("loop_count")] = loopCount;
    result_[QStringLiteral("frames")] = frames;
    result_[QStringLiteral("error")]
        = error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error);
    result_[QStringLiteral("warnings")] = warnings;

    if (!error.isEmpty())
        printError(options_.inputPath, error);
    if (!writeJson())
        return 1;
    return frames.isEmpty() ? 1 : 0;
}

bool FrameDumper::writeFrame(
    const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, const QString &name)
{
    // RGBA bytes with straight alpha are exactly QImage's RGBA8888; the image
    // only borrows the canvas.
    const QImage image(pixels, int(width), int(height), qsizetype(width * kBytesPerPixel),
        QImage::Format_RGBA8888);
    const QString path = QDir(options_.outputDir).filePath(name);
    QImageWriter writer(path, "png");
    if (writer.write(image))
        return true;
    printError(
        options_.inputPath, QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
    return false;
}

bool FrameDumper::writeJson()
{
    const QByteArray json = QJsonDocument(result_).toJson(QJsonDocument::Indented);
    if (options_.output == Output::InfoOnly) {
        std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout);
        return std::fflush(stdout) == 0;
    }
    const QString path = QDir(options_.outputDir).filePath(QStringLiteral("frames.json"));
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit())
        return true;
    printError(
        options_.inputPath, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return false;
}
