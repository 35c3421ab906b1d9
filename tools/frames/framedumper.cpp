// SPDX-License-Identifier: MIT
#include "framedumper.h"

#include "nativesavefile.h"
#include "outputdir.h"
#include "pngencoder.h"

#include "engine/gif/gifdecoder.h"
#include "engine/io/bytesource.h"
#include "engine/parallel/threadpool.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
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

QByteArray pngName(std::uint32_t index)
{
    char name[32];
    const int length = std::snprintf(name, sizeof name, "frame-%04u.png", unsigned(index));
    return QByteArray(name, length);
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

// Why a PNG was not written. Running out of memory is told without
// allocating: the text is made later, on the calling thread.
struct PngFailure {
    bool failed = false;
    bool outOfMemory = false;
    std::uint32_t index = 0;
    std::string writeError; // "cannot write PATH: REASON" from the system

    explicit operator bool() const { return failed; }
};

// Encodes one canvas and writes it with the system's own calls, so that a
// write error comes with errno's reason. Whatever it throws (std::bad_alloc)
// becomes the failure: nothing may leave a writer thread. No Qt in it: Qt's
// image code is not safe to unwind through when memory runs out.
PngFailure writePng(const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height,
    const OutputDir &dir, std::uint32_t index, bool injectOutOfMemory) noexcept
{
    PngFailure failure;
    failure.index = index;
    try {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%04u.png", unsigned(index));
        std::vector<std::uint8_t> png;
        if (injectOutOfMemory || !encodePng(pixels, width, height, png))
            throw std::bad_alloc();
        failure.failed = !dir.writeFile(name, png, failure.writeError);
    } catch (...) {
        failure.failed = true;
        failure.outOfMemory = true;
    }
    return failure;
}

// Writes the frames' PNGs: on the calling thread, or with threads > 1 on
// threads of its own, a bounded number of canvas copies waiting at once, so
// that encoding keeps pace with decoding. A thread the system cannot start is
// done without, as the engine's pool does; with none, the calling thread
// writes.
class PngWriters {
public:
    PngWriters(unsigned threads, std::uint32_t width, std::uint32_t height, const OutputDir &dir,
        const FrameDumper::Faults &faults)
        : width_(width)
        , height_(height)
        , maxQueued_(std::clamp<std::size_t>(kMaxQueuedBytes
                  / std::max<std::size_t>(std::size_t(width) * height * kBytesPerPixel, 1),
              1, 2 * threads))
        , dir_(dir)
        , faults_(faults)
    {
        if (threads <= 1)
            return;
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                if (faults_.writerThreads && i >= *faults_.writerThreads)
                    throw std::system_error(
                        std::make_error_code(std::errc::resource_unavailable_try_again));
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break; // no more threads for us
            } catch (const std::bad_alloc &) {
                break; // no memory for the thread's state
            }
        }
    }
    ~PngWriters() { finish(); }
    PngWriters(const PngWriters &) = delete;
    PngWriters &operator=(const PngWriters &) = delete;

    // Writes the canvas (borrowed until this returns) as frame `index`'s
    // PNG. Returns false once a write has failed.
    bool write(const std::uint8_t *pixels, std::uint32_t index)
    {
        const bool injectOutOfMemory = faults_.pngOutOfMemoryAt == index;
        if (workers_.empty()) {
            failure_ = writePng(pixels, width_, height_, dir_, index, injectOutOfMemory);
            return !failure_;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < maxQueued_ || failure_; });
        if (failure_)
            return false;
        try {
            const std::size_t bytes = std::size_t(width_) * height_ * kBytesPerPixel;
            queue_.push_back(
                {std::vector<std::uint8_t>(pixels, pixels + bytes), index, injectOutOfMemory});
        } catch (const std::bad_alloc &) {
            failure_.failed = true;
            failure_.outOfMemory = true;
            failure_.index = index;
            return false;
        }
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
        if (!failure_)
            return {};
        if (failure_.outOfMemory) {
            return QStringLiteral("cannot write %1: %2")
                .arg(dir_.displayPath(pngName(failure_.index)), outOfMemoryText());
        }
        return QString::fromStdString(failure_.writeError);
    }

private:
    struct Job {
        std::vector<std::uint8_t> pixels;
        std::uint32_t index = 0;
        bool injectOutOfMemory = false;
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
            if (failure_)
                continue; // the dump has failed: drop what is left
            lock.unlock();
            PngFailure failure = writePng(
                job.pixels.data(), width_, height_, dir_, job.index, job.injectOutOfMemory);
            job = Job();
            lock.lock();
            if (!failure_ && failure) {
                failure_ = std::move(failure);
                changed_.notify_all();
            }
        }
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
    const std::size_t maxQueued_;
    const OutputDir &dir_;
    const FrameDumper::Faults faults_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    PngFailure failure_;
    bool done_ = false;
    std::vector<std::thread> workers_;
};

// A pool for the decoder when more than one thread is asked for; when none
// can be made, the decoder decodes on the calling thread alone.
std::unique_ptr<core::ThreadPool> attachPool(core::GifDecoder &decoder, unsigned threads)
{
    std::unique_ptr<core::ThreadPool> pool;
    if (threads > 1) {
        try {
            pool = std::make_unique<core::ThreadPool>(threads);
            decoder.setThreadPool(pool.get());
        } catch (const std::bad_alloc &) {
            // Decoding on the calling thread alone needs no pool.
        }
    }
    return pool;
}

// No canvas is kept: every frame (up to maxFrames, 0 for all) in one call,
// which the pool spreads over its threads without waiting at each frame.
void recordAll(core::GifDecoder &decoder, const core::CanvasView &canvas, std::size_t maxFrames,
    JsonWriter &writer, QStringList &warnings)
{
    const core::DecodeResult drawn
        = decoder.decodeThrough(canvas, maxFrames ? maxFrames - 1 : ~std::size_t(0));
    const std::size_t frames = drawn.status == core::DecodeStatus::Failed ? decoder.nextFrameIndex()
        : drawn.status == core::DecodeStatus::End                         ? 0
                                                                          : drawn.frameIndex + 1;
    for (std::size_t i = 0; i < frames; ++i)
        writer.frame(decoder.frame(i), QString());
    if (drawn.status == core::DecodeStatus::Failed)
        warnings << QStringLiteral("decoding failed at frame %1").arg(frames);
}

// Frame by frame onto canvas (whose pixels are at pixels), each written as a
// PNG and recorded, up to maxFrames; pngsStarted counts the PNGs begun.
void writeEach(core::GifDecoder &decoder, const std::uint8_t *pixels,
    const core::CanvasView &canvas, std::optional<std::uint32_t> maxFrames, PngWriters &pngs,
    JsonWriter &writer, QStringList &warnings, std::uint32_t &pngsStarted)
{
    const std::uint32_t width = decoder.width();
    const std::uint32_t height = decoder.height();
    const bool canvasIsEmpty = width == 0 || height == 0;
    while (!maxFrames || writer.frames() < *maxFrames) {
        const core::DecodeResult drawn = decoder.decodeNext(canvas);
        if (drawn.status == core::DecodeStatus::End)
            break;
        if (drawn.status == core::DecodeStatus::Failed) {
            warnings << QStringLiteral("decoding failed at frame %1").arg(writer.frames());
            break;
        }
        QByteArray file;
        // A 0 x 0 canvas (screen and first frame both empty) has no PNG form.
        if (canvasIsEmpty) {
            if (writer.frames() == 0)
                warnings << QStringLiteral("empty canvas (%1 x %2): no PNG written")
                                .arg(width)
                                .arg(height);
        } else {
            file = pngName(writer.frames());
            pngsStarted = writer.frames() + 1;
            if (!pngs.write(pixels, writer.frames()))
                break;
        }
        writer.frame(decoder.frame(drawn.frameIndex), QString::fromLatin1(file));
        if (drawn.status == core::DecodeStatus::LastFrame)
            break;
    }
}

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
                = out.open(stdout, QIODevice::WriteOnly) ? dump(out, nullptr) : std::nullopt;
            if (status && out.flush() && out.error() == QFileDevice::NoError)
                return *status;
            printError(options_.inputPath,
                QStringLiteral("cannot write to standard output: %1").arg(out.errorString()));
            return 1;
        }
        OutputDir dir(options_.outputDir);
        QString failure;
        if (!dir.create(&failure)) {
            printError(options_.inputPath, failure);
            return 1;
        }
        const QByteArray jsonName("frames.json");
        NativeSaveFile file(dir.filePath(jsonName));
        if (!file.open(QIODevice::WriteOnly)) {
            printError(options_.inputPath,
                QStringLiteral("cannot write %1: %2")
                    .arg(dir.displayPath(jsonName), file.errorString()));
            removeOutput(dir);
            return 1;
        }
        const std::optional<int> status = dump(file, &dir);
        if (status && file.commit())
            return *status;
        if (status) {
            printError(options_.inputPath,
                QStringLiteral("cannot write %1: %2")
                    .arg(dir.displayPath(jsonName), file.errorString()));
        }
        file.cancel();
        removeOutput(dir);
        return 1;
    } catch (const std::bad_alloc &) {
        printError(options_.inputPath, outOfMemoryText());
        return 1;
    }
}

// After an output failure: the PNGs this run may have written and the
// frames.json of an earlier run (whose PNGs may have been overwritten) go, so
// that the folder never holds a dump that looks whole and is not.
void FrameDumper::removeOutput(const OutputDir &dir) const
{
    for (std::uint32_t i = 0; i < pngsStarted_; ++i)
        dir.removeFile(pngName(i));
    dir.removeFile(QByteArrayLiteral("frames.json"));
    dir.removeIfCreated();
}

// Decodes and writes everything into json (the PNGs into dir, when given);
// returns the exit status, or nullopt when a frame's PNG could not be written
// (the reason is printed). Running out of memory while decoding ends the
// frames with the error "not enough memory".
std::optional<int> FrameDumper::dump(QIODevice &json, const OutputDir *dir)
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
        const std::unique_ptr<core::ThreadPool> pool = attachPool(*decoder, options_.threads);
        // Outlives the decoding, so that its failure is seen even when
        // decoding ran out of memory.
        std::optional<PngWriters> pngs;
        try {
            const std::size_t stride = std::size_t(width) * kBytesPerPixel;
            // The decoder has already checked the canvas against its pixel limit.
            std::vector<std::uint8_t> pixels(stride * height);
            const core::CanvasView canvas{reinterpret_cast<std::byte *>(pixels.data()), width,
                height, stride, core::PixelOrder::RGBA};
            if (!dir) {
                recordAll(*decoder, canvas, options_.maxFrames.value_or(0), writer, warnings);
            } else {
                pngs.emplace(options_.threads, width, height, *dir, options_.faults);
                writeEach(*decoder, pixels.data(), canvas, options_.maxFrames, *pngs, writer,
                    warnings, pngsStarted_);
            }
        } catch (const std::bad_alloc &) {
            error = outOfMemoryText();
        }
        if (pngs) {
            if (const QString failure = pngs->finish(); !failure.isEmpty()) {
                printError(options_.inputPath, failure);
                return std::nullopt;
            }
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
