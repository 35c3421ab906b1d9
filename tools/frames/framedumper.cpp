// SPDX-License-Identifier: MIT
#include "framedumper.h"

#include "engine/gif/gifdecoder.h"
#include "engine/io/bytesource.h"
#include "engine/parallel/threadpool.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace core = quorvel::core;

namespace {

constexpr std::size_t kBytesPerPixel = 4;
// Canvas copies that may wait for their PNG at once, at most.
constexpr std::size_t kMaxQueuedBytes = 256 * 1024 * 1024;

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

// Writes one canvas as a PNG; returns why it could not, or an empty text.
QString writePng(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "png");
    if (writer.write(image))
        return {};
    return QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
}

// Writes the frames' PNGs: on the calling thread, or with threads > 1 on
// threads of its own, a bounded number of canvas copies waiting at once, so
// that encoding keeps pace with decoding.
class PngWriters {
public:
    PngWriters(unsigned threads, std::size_t canvasBytes)
        : maxQueued_(std::clamp<std::size_t>(
            kMaxQueuedBytes / std::max<std::size_t>(canvasBytes, 1), 1, 2 * threads))
    {
        for (unsigned i = 0; threads > 1 && i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }
    ~PngWriters() { finish(); }
    PngWriters(const PngWriters &) = delete;
    PngWriters &operator=(const PngWriters &) = delete;

    // Writes the canvas (borrowed until this returns) as path. Returns false
    // once a write has failed.
    bool write(
        const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, const QString &path)
    {
        // RGBA bytes with straight alpha are exactly QImage's RGBA8888; the
        // image only borrows the canvas.
        const QImage image(pixels, int(width), int(height), qsizetype(width * kBytesPerPixel),
            QImage::Format_RGBA8888);
        if (workers_.empty()) {
            failure_ = writePng(image, path);
            return failure_.isEmpty();
        }
        QImage copy = image.copy();
        if (copy.isNull())
            throw std::bad_alloc();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < maxQueued_ || !failure_.isEmpty(); });
        if (!failure_.isEmpty())
            return false;
        queue_.push_back({std::move(copy), path});
        changed_.notify_all();
        return true;
    }

    // Waits for the writes queued; returns the first failure, or an empty text.
    QString finish()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        for (std::thread &worker : workers_)
            worker.join();
        workers_.clear();
        return failure_;
    }

private:
    struct Job {
        QImage image;
        QString path;
    };

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || done_; });
            if (queue_.empty())
                return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
            if (!failure_.isEmpty())
                continue; // the dump has failed: drop what is left
            lock.unlock();
            const QString failure = writePng(job.image, job.path);
            lock.lock();
            if (failure_.isEmpty())
                failure_ = failure;
        }
    }

    const std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    QString failure_;
    bool done_ = false;
    std::vector<std::thread> workers_;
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
        std::unique_ptr<core::ThreadPool> pool;
        if (options_.threads > 1) {
            pool = std::make_unique<core::ThreadPool>(options_.threads);
            decoder->setThreadPool(pool.get());
        }
        try {
            const std::size_t stride = std::size_t(width) * kBytesPerPixel;
            // The decoder has already checked the canvas against its pixel limit.
            std::vector<std::uint8_t> pixels(stride * height);
            const core::CanvasView canvas{reinterpret_cast<std::byte *>(pixels.data()), width,
                height, stride, core::PixelOrder::RGBA};
            if (options_.output == Output::InfoOnly) {
                // No canvas is kept: every frame in one call, which the pool
                // spreads over its threads without waiting at each frame.
                const std::size_t wanted = options_.maxFrames ? *options_.maxFrames : 0;
                const core::DecodeResult drawn
                    = decoder->decodeThrough(canvas, wanted ? wanted - 1 : ~std::size_t(0));
                const std::size_t frames = drawn.status == core::DecodeStatus::Failed
                    ? decoder->nextFrameIndex()
                    : drawn.status == core::DecodeStatus::End ? 0
                                                              : drawn.frameIndex + 1;
                for (std::size_t i = 0; i < frames; ++i)
                    writer.frame(decoder->frame(i), QString());
                if (drawn.status == core::DecodeStatus::Failed)
                    warnings << QStringLiteral("decoding failed at frame %1").arg(frames);
            } else {
                PngWriters pngs(options_.threads, stride * height);
                const bool canvasIsEmpty = width == 0 || height == 0;
                while (!options_.maxFrames || writer.frames() < *options_.maxFrames) {
                    const core::DecodeResult drawn = decoder->decodeNext(canvas);
                    if (drawn.status == core::DecodeStatus::End)
                        break;
                    if (drawn.status == core::DecodeStatus::Failed) {
                        warnings
                            << QStringLiteral("decoding failed at frame %1").arg(writer.frames());
                        break;
                    }
                    QString file;
                    // A 0 x 0 canvas (screen and first frame both empty) has no PNG form.
                    if (canvasIsEmpty) {
                        if (writer.frames() == 0)
                            warnings << QStringLiteral("empty canvas (%1 x %2): no PNG written")
                                            .arg(width)
                                            .arg(height);
                    } else {
                        file = QStringLiteral("frame-%1.png")
                                   .arg(writer.frames(), 4, 10, QLatin1Char('0'));
                        if (!pngs.write(pixels.data(), width, height,
                                QDir(options_.outputDir).filePath(file)))
                            break;
                    }
                    writer.frame(decoder->frame(drawn.frameIndex), file);
                    if (drawn.status == core::DecodeStatus::LastFrame)
                        break;
                }
                if (const QString failure = pngs.finish(); !failure.isEmpty()) {
                    printError(options_.inputPath, failure);
                    return std::nullopt;
                }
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
