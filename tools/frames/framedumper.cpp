#include "framedumper.h"

#include "core/bytesource.h"
#include "core/gifdecoder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace core = quorvel::core;

namespace {

constexpr std::size_t kBytesPerPixel = 4;

void printError(const std::string &path, const QString &text)
{
    std::fprintf(stderr, "quorvel-frames: %s: %s\n", path.c_str(), qPrintable(text));
}

QString outOfMemoryText()
{
    return QString::fromStdString(core::ErrorInfo{core::Error::OutOfMemory}.message());
}

// A JSON string literal, escaped as JSON wants it.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // without the brackets
}

// Writes frames.json piece by piece in the order the README gives; the
// frames go out one line each as they are decoded.
class JsonWriter {
public:
    explicit JsonWriter(QIODevice &out)
        : out_(out)
    {
    }

    void begin(std::uint32_t width, std::uint32_t height, std::optional<std::uint16_t> loops)
    {
        put("{\n    \"width\": " + QByteArray::number(width)
            + ",\n    \"height\": " + QByteArray::number(height) + ",\n    \"loop_count\": "
            + (loops ? QByteArray::number(*loops) : QByteArray("null")) + ",\n    \"frames\": [");
    }

    void frame(const core::FrameInfo &info, const QString &file)
    {
        const QByteArray name = file.isEmpty() ? QByteArray("null") : jsonString(file);
        char transparent[8] = "null";
        if (info.transparentIndex >= 0)
            std::snprintf(transparent, sizeof transparent, "%d", int(info.transparentIndex));
        // One line per frame, formatted without allocating: a file of a
        // million tiny frames spends its time here.
        char line[256];
        const int length = std::snprintf(line, sizeof line,
            "%s        {\"file\": %s, \"delay_cs\": %u, \"left\": %u, \"top\": %u, "
            "\"width\": %u, \"height\": %u, \"disposal\": %u, \"transparent\": %s, "
            "\"interlaced\": %s}",
            frames_ == 0 ? "\n" : ",\n", name.constData(), unsigned(info.delayCs),
            unsigned(info.left), unsigned(info.top), unsigned(info.width), unsigned(info.height),
            unsigned(info.disposalRaw), transparent, info.interlaced ? "true" : "false");
        ++frames_;
        out_.write(line, std::min<qint64>(length, qint64(sizeof line) - 1));
    }

    void end(const QString &error, const QStringList &warnings)
    {
        QByteArray tail = frames_ == 0 ? "]" : "\n    ]";
        tail += ",\n    \"error\": " + (error.isEmpty() ? QByteArray("null") : jsonString(error));
        tail += ",\n    \"warnings\": [";
        for (qsizetype i = 0; i < warnings.size(); ++i)
            tail += (i == 0 ? "\n        " : ",\n        ") + jsonString(warnings[i]);
        tail += warnings.isEmpty() ? "]\n}\n" : "\n    ]\n}\n";
        put(tail);
    }

    std::uint32_t frames() const { return frames_; }

private:
    // A failed write shows as the device's error when the file is committed
    // or flushed.
    void put(const QByteArray &bytes) { out_.write(bytes); }

    QIODevice &out_;
    std::uint32_t frames_ = 0;
};

} // namespace

FrameDumper::FrameDumper(Options options)
    : options_(std::move(options))
{
}

int FrameDumper::run()
{
    try {
        if (options_.output == Output::InfoOnly) {
            QFile out;
            const std::optional<int> status
                = out.open(stdout, QIODevice::WriteOnly) ? dump(out) : std::nullopt;
            if (status && out.flush() && out.error() == QFileDevice::NoError)
                return *status;
            printError(options_.inputPath, QStringLiteral("cannot write to standard output"));
            return 1;
        }
        if (!QDir().mkpath(options_.outputDir)) {
            printError(options_.inputPath,
                QStringLiteral("cannot create the folder %1").arg(options_.outputDir));
            return 1;
        }
        const QString path = QDir(options_.outputDir).filePath(QStringLiteral("frames.json"));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            printError(options_.inputPath,
                QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
            return 1;
        }
        const std::optional<int> status = dump(file);
        if (!status)
            return 1; // a frame could not be written: no frames.json
        if (!file.commit()) {
            printError(options_.inputPath,
                QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
            return 1;
        }
        return *status;
    } catch (const std::bad_alloc &) {
        printError(options_.inputPath, outOfMemoryText());
        return 1;
    }
}

// Decodes and writes everything into json; returns the exit status, or
// nullopt when a frame's PNG could not be written (the reason is printed).
// Running out of memory while decoding ends the frames with the error "not
// enough memory".
std::optional<int> FrameDumper::dump(QIODevice &json)
{
    JsonWriter writer(json);
    QString error;
    QStringList warnings;

    const core::Limits limits;
    core::ErrorInfo openError;
    std::unique_ptr<core::GifDecoder> decoder;
    if (auto source
        = core::openFile(options_.inputPath, core::FileMode::Preload, limits, &openError))
        decoder = core::GifDecoder::open(std::move(source), limits, &openError);
    if (!decoder) {
        writer.begin(0, 0, std::nullopt);
        error = QString::fromStdString(openError.message());
    } else {
        const std::uint32_t width = decoder->width();
        const std::uint32_t height = decoder->height();
        writer.begin(width, height, decoder->loopCount());
        try {
            const std::size_t stride = std::size_t(width) * kBytesPerPixel;
            // The decoder has already checked the canvas against its pixel limit.
            std::vector<std::uint8_t> pixels(stride * height);
            const core::CanvasView canvas{reinterpret_cast<std::byte *>(pixels.data()), width,
                height, stride, core::PixelOrder::RGBA};
            const bool writeFiles = options_.output == Output::Files;
            const bool canvasIsEmpty = width == 0 || height == 0;
            while (!options_.maxFrames || writer.frames() < *options_.maxFrames) {
                const core::DecodeResult drawn = decoder->decodeNext(canvas);
                if (drawn.status == core::DecodeStatus::End)
                    break;
                if (drawn.status == core::DecodeStatus::Failed) {
                    warnings << QStringLiteral("decoding failed at frame %1").arg(writer.frames());
                    break;
                }
                QString file;
                // A 0 x 0 canvas (screen and first frame both empty) has no PNG form.
                if (writeFiles && canvasIsEmpty) {
                    if (writer.frames() == 0)
                        warnings << QStringLiteral("empty canvas (%1 x %2): no PNG written")
                                        .arg(width)
                                        .arg(height);
                } else if (writeFiles) {
                    file = QStringLiteral("frame-%1.png")
                               .arg(writer.frames(), 4, 10, QLatin1Char('0'));
                    if (!writeFrame(pixels.data(), width, height, file))
                        return std::nullopt;
                }
                writer.frame(decoder->frame(drawn.frameIndex), file);
                if (drawn.status == core::DecodeStatus::LastFrame)
                    break;
            }
        } catch (const std::bad_alloc &) {
            error = outOfMemoryText();
        }
        for (const core::Warning &warning : decoder->warnings())
            warnings << QString::fromStdString(warning.message());
        if (error.isEmpty() && writer.frames() == 0)
            error = QString::fromStdString(core::ErrorInfo{core::Error::NoImageData}.message());
    }
    writer.end(error, warnings);

    if (!error.isEmpty())
        printError(options_.inputPath, error);
    return error.isEmpty() && writer.frames() > 0 ? 0 : 1;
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
