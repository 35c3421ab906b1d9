// SPDX-License-Identifier: MIT
#include <quorvel/quorvelmovie.h>

#include "engine/compositing/compositor.h"
#include "engine/gif/errorlist.h"
#include "engine/gif/errors.h"
#include "engine/parallel/threadpool.h"
#include "movie/bytearraysource.h"
#include "movie/processbudget.h"
#include "movie/quorvelmovie_p.h"
#include "movie/revocablesource.h"
#include <quorvel/quorvelclock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <utility>

namespace core = quorvel::core;

namespace {

// The engine's threads for work that spans many frames (a far jump), shared
// by every movie of the process; made on first use.
core::ThreadPool &engineThreads()
{
    static core::ThreadPool pool(std::min(core::ThreadPool::availableCpus(), 8u));
    return pool;
}

constexpr qint64 kNsPerMs = 1'000'000;
// A movie that falls further behind than this (a long busy spell of the
// thread, or frames that take longer to decode than they are shown) stops
// catching up and times the next frame from now, so that it never spends a
// whole burst compositing frames nobody will see.
constexpr qint64 kMaxCatchUpNs = 1000 * kNsPerMs;
// What one deadline may spend of the thread catching up (on the real clock):
// past it, the newest frame composited is shown and timed from now, and the
// rest waits for the worker or the next deadline.
constexpr qint64 kCatchUpWorkNs = 4 * kNsPerMs;
// How often a movie that waits for a worker's frame looks again.
constexpr qint64 kWorkerPollNs = 1 * kNsPerMs;
constexpr int kMinSpeed = 1;
constexpr int kMaxSpeed = 10000;
// A jump decodes at most about this many pixels of frames after its key
// frame (a few milliseconds): animations of small frames need fewer key
// frames, or none.
constexpr std::uint64_t kPixelsPerJump = 512 * 1024;
// A scan as far as the data goes.
constexpr std::uint64_t kWholeScan = ~std::uint64_t(0);
// Files up to kScanWholeBytes are scanned whole before load() returns (half
// a millisecond or so); in larger ones frame 0 is drawn first and the scan
// goes on in steps of kScanStepBytes on the event loop (each about as long).
constexpr std::uint64_t kScanWholeBytes = 4 * 1024 * 1024;
constexpr std::uint64_t kScanStepBytes = 4 * 1024 * 1024;
// The first step waits this long, so that the paint of frame 0 (a posted
// event of low priority) comes before it.
constexpr int kFirstStepAfterMs = 5;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr QImage::Format kCanvasFormat = QImage::Format_ARGB32_Premultiplied;
constexpr core::PixelOrder kCanvasOrder = core::PixelOrder::BGRA;
#else
constexpr QImage::Format kCanvasFormat = QImage::Format_RGBA8888_Premultiplied;
constexpr core::PixelOrder kCanvasOrder = core::PixelOrder::RGBA;
#endif

// LoadError follows the engine's Error value by value, checked for every
// row of the engine's list.
using LoadError = QuorvelMovie::LoadError;
#define QUORVEL_SAME_VALUE(name, text)                                                             \
    static_assert(int(LoadError::name) == int(core::Error::name), #name);
QUORVEL_ERRORS(QUORVEL_SAME_VALUE)
#undef QUORVEL_SAME_VALUE

// The translatable text of every engine error, in the engine's order (its
// English words are only a fallback): adding an error without a row here
// fails to compile.
struct ErrorText {
    core::Error code;
    const char *text;
};
constexpr ErrorText kErrorTexts[] = {
    {core::Error::None, ""},
    {core::Error::FileNotFound, QT_TRANSLATE_NOOP("QuorvelMovie", "file not found")},
    {core::Error::AccessDenied, QT_TRANSLATE_NOOP("QuorvelMovie", "permission denied")},
    {core::Error::NotRegularFile, QT_TRANSLATE_NOOP("QuorvelMovie", "not a regular file")},
    {core::Error::ReadFailed, QT_TRANSLATE_NOOP("QuorvelMovie", "the file could not be read")},
    {core::Error::FileTooLarge, QT_TRANSLATE_NOOP("QuorvelMovie", "file too large")},
    {core::Error::NotGif, QT_TRANSLATE_NOOP("QuorvelMovie", "not a GIF file")},
    {core::Error::NoImageData, QT_TRANSLATE_NOOP("QuorvelMovie", "no image data")},
    {core::Error::ImageTooLarge, QT_TRANSLATE_NOOP("QuorvelMovie", "image too large")},
    {core::Error::OutOfMemory, QT_TRANSLATE_NOOP("QuorvelMovie", "not enough memory")},
    {core::Error::NameTooLong, QT_TRANSLATE_NOOP("QuorvelMovie", "file name too long")},
    {core::Error::SymlinkLoop,
        QT_TRANSLATE_NOOP("QuorvelMovie", "too many levels of symbolic links")},
};
static_assert(std::size(kErrorTexts) == core::kErrorCount, "a text for every engine error");
constexpr bool inEngineOrder()
{
    for (std::size_t i = 0; i < std::size(kErrorTexts); ++i) {
        if (std::size_t(kErrorTexts[i].code) != i)
            return false;
    }
    return true;
}
static_assert(inEngineOrder(), "the texts in the engine's order");

// The manager a thread's movies share when none was set: made on first
// use, deleted with the application (main thread) or when the thread ends.
QNetworkAccessManager *threadNetworkAccessManager()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        QThread *thread = QThread::currentThread();
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == thread) {
            manager = new QNetworkAccessManager(app);
        } else {
            manager = new QNetworkAccessManager;
            QObject::connect(thread, &QThread::finished, manager.data(), &QObject::deleteLater,
                Qt::DirectConnection);
        }
    }
    return manager;
}

// The reason a load failed, for people, translated; with the details a
// code's text leaves out.
QString reasonText(const core::ErrorInfo &info, bool deviceUnfinished)
{
    if (info.code == core::Error::ReadFailed && deviceUnfinished)
        return QuorvelMovie::tr("the data could not be read to its end");
    if (info.code == core::Error::ImageTooLarge && (info.width != 0 || info.height != 0))
        return QuorvelMovie::tr("image too large (%1 x %2)").arg(info.width).arg(info.height);
    const auto index = std::size_t(info.code);
    if (info.code == core::Error::None)
        return {};
    if (index < std::size(kErrorTexts))
        return QuorvelMovie::tr(kErrorTexts[index].text);
    // A reason newer than these texts: the engine's own words.
    return QString::fromStdString(info.message());
}

QRect toQRect(const core::Rect &r)
{
    return {int(r.left), int(r.top), int(r.width), int(r.height)};
}

// The file's loop count as QMovie counts it: -1 forever, n repeats after the first play.
int fileLoopCount(std::optional<std::uint16_t> stored)
{
    if (!stored)
        return 0;
    return *stored == 0 ? -1 : int(*stored);
}

} // namespace

// ---------------------------------------------------------------------------
// Loading

QuorvelMovie::Private::Private(QuorvelMovie *owner)
    : q(owner)
    , scanTimer(new QTimer(owner))
{
    // A child of the movie, so that it moves to the movie's thread with it.
    scanTimer->setSingleShot(true);
    QObject::connect(scanTimer, &QTimer::timeout, q, [this] { scanStep(); });
}

core::Limits QuorvelMovie::Private::limits() const
{
    core::Limits limits;
    limits.memoryBudgetBytes = std::uint64_t(memoryLimit);
    return limits;
}

MemoryPlan QuorvelMovie::Private::memoryPlan(const core::GifDecoder &animation) const
{
    MemoryPlan plan;
    plan.engine = animation.memoryPlan();
    plan.engine.budget = std::uint64_t(memoryLimit);
    plan.canvasPixels = std::uint64_t(animation.width()) * animation.height();
    return plan;
}

std::uint64_t QuorvelMovie::Private::keyFrameBudget() const
{
    return decoder ? memoryPlan(*decoder).keyFrameBytes(canvases->count, cacheMode == CacheAll) : 0;
}

int QuorvelMovie::Private::keyFrameSpacing() const
{
    std::uint64_t pixels = 0;
    const std::size_t frames = decoder->frameCount();
    for (std::size_t i = 0; i < frames; ++i)
        pixels += std::uint64_t(decoder->frame(i).width) * decoder->frame(i).height;
    const std::uint64_t perFrame
        = std::max<std::uint64_t>(1, pixels / std::max<std::size_t>(frames, 1));
    return int(std::clamp<std::uint64_t>(kPixelsPerJump / perFrame, 1, frames + 1));
}

void QuorvelMovie::Private::unload()
{
    if (!previewing)
        stopFetch();
    clock->cancel();
    stopCollecting();
    collected = false;
    // A frame a worker is compositing is dropped there, not waited for.
    prefetch.abandon();
    prefetched.reset();
    // Nothing reads the file or the caller's bytes once this returns.
    if (source)
        source->revoke();
    source = nullptr;
    decoder.reset();
    arriving.reset();
    arrivingSource = nullptr;
    scanning = false;
    waitingForFrame = false;
    canvases.reset();
    shownIndex = 0;
    spareStale = {};
    knownFrames = 0;
    currentDelayMs = 100;
    warningsShown = 0;
    opaqueFrames = false;
    opaqueChecked = 0;
    keyFrames.reset(0, 0, 0);
    chargeBudget();
    current = -1;
    currentIsLast = false;
    currentDamaged = false;
    currentDamage.clear();
    dirty = {};
    pixmap = {};
    pixmapStale = true;
    fileLoopCount = 0;
    playsDone = 0;
}

bool QuorvelMovie::Private::fail(const core::ErrorInfo &info, bool deviceUnfinished)
{
    unload();
    core::ErrorInfo shown = info;
    if (shown.code == core::Error::None)
        shown.code = core::Error::NoImageData;
    error = LoadError(int(shown.code));
    errorString = reasonText(shown, deviceUnfinished);
    Pending pending;
    pending.error = error;
    announce(pending);
    setStatus(Error);
    return false;
}

std::shared_ptr<Canvases> QuorvelMovie::Private::makeCanvases(
    const core::GifDecoder &animation) const
{
    const std::uint32_t width = animation.width();
    const std::uint32_t height = animation.height();
    auto made = std::make_shared<Canvases>();
    made->count = 1;
    if (width != 0 && height != 0) {
        made->images[0] = QImage(int(width), int(height), kCanvasFormat);
        if (made->images[0].isNull())
            return nullptr;
        // A spare canvas for compositing ahead, where the plan has room for one.
        if (memoryPlan(animation).spareCanvas(minPixelsAhead())) {
            made->images[1] = QImage(int(width), int(height), kCanvasFormat);
            made->count = made->images[1].isNull() ? 1 : 2;
        }
    }
    for (int i = 0; i < made->count; ++i) {
        QImage &image = made->images[i];
        // The only calls that may detach; the decoder writes through these
        // pointers from now on, so the images are never shared
        // (currentImage() copies).
        made->views[i] = {image.isNull() ? nullptr : reinterpret_cast<std::byte *>(image.bits()),
            width, height, std::size_t(image.bytesPerLine()), kCanvasOrder};
    }
    return made;
}

bool QuorvelMovie::Private::begin(const QString &name, QIODevice *from)
{
    if (!enterState(NotRunning))
        return false;
    unload();
    fileName = name;
    device = from;
    const auto *file = qobject_cast<const QFile *>(from);
    deviceName = file ? file->fileName() : QString();
    return true;
}

bool QuorvelMovie::Private::load(MovieSource::Opened opened, const QString &name, QIODevice *from)
{
    if (!begin(name, from))
        return false;
    if (!opened.source)
        return fail(opened.error, opened.deviceUnfinished);

    core::ErrorInfo info;
    auto revocable = std::make_unique<RevocableSource>(std::move(opened.source));
    RevocableSource *const revocableSource = revocable.get();
    // In a large file frame 0 is drawn before the rest is scanned.
    const bool large = revocable->size() > kScanWholeBytes;
    auto opening = core::GifDecoder::open(std::move(revocable), limits(), &info,
        large ? core::OpenScan::FirstFrame : core::OpenScan::Whole);
    if (!opening)
        return fail(info);
    if (!show(std::move(opening), revocableSource))
        return false;
    if (large)
        queueScanStep(kFirstStepAfterMs);
    return true;
}

void QuorvelMovie::Private::queueScanStep(int afterMs)
{
    if (!scanning || feed || scanTimer->isActive())
        return;
    scanTimer->start(afterMs);
}

void QuorvelMovie::Private::scanStep()
{
    if (!decoder || !scanning || feed)
        return;
    const QPointer<QuorvelMovie> alive(q);
    growDecoder(kScanStepBytes);
    if (alive)
        queueScanStep(0);
}

bool QuorvelMovie::Private::show(
    std::unique_ptr<core::GifDecoder> opening, RevocableSource *revocableSource)
{
    const std::uint32_t width = opening->width();
    const std::uint32_t height = opening->height();
    if (width > std::uint32_t(std::numeric_limits<int>::max() / 4)
        || height > std::uint32_t(std::numeric_limits<int>::max()))
        return fail({core::Error::ImageTooLarge, width, height});
    std::shared_ptr<Canvases> made = makeCanvases(*opening);
    if (!made)
        return fail({core::Error::OutOfMemory});
    decoder = std::move(opening);
    source = revocableSource;
    canvases = std::move(made);
    knownFrames = int(decoder->frameCount());
    scanning = decoder->scanProgress() != core::ScanProgress::Done;
    fileLoopCount = ::fileLoopCount(decoder->loopCount());
    const bool everyFrame = cacheMode == CacheAll;
    keyFrames.reset(std::uint64_t(canvases->images[0].sizeInBytes()), knownFrames, keyFrameBudget(),
        everyFrame ? 1 : keyFrameSpacing());
    if (everyFrame)
        keyFrames.activate();
    spareToDrop = false;
    spareGivenBackNs = -1;
    chargeBudget();

    const core::DecodeResult first = composeNext();
    if (judge(first) == Shown::Nothing)
        return fail({first.status == core::DecodeStatus::Failed ? core::Error::OutOfMemory
                                                                : core::Error::NoImageData});
    error = LoadError::None;
    errorString.clear();
    Pending pending;
    pending.frame = true;
    if (currentDamaged)
        pending.damage = currentDamage;
    announce(pending);
    if (!loadingCut && !previewing)
        setStatus(Ready);
    return true;
}

// ---------------------------------------------------------------------------
// Fetching

void QuorvelMovie::Private::fetch(const QUrl &url)
{
    QNetworkAccessManager *through = manager ? manager.data() : threadNetworkAccessManager();
    QNetworkRequest request(url);
    reply = through->get(request);
    const core::Limits engineLimits = limits();
    auto *made = new DeviceFeed(reply,
        std::min<std::uint64_t>(engineLimits.maxFileBytes, std::uint64_t(memoryLimit)),
        stallTimeoutMs);
    follow(made);
}

void QuorvelMovie::Private::follow(DeviceFeed *made)
{
    feed = made;
    startWhenLoaded = false;
    bytesReceived = made->bytesReceived();
    bytesTotal = made->bytesTotal();
    QObject::connect(made, &DeviceFeed::arrived, q, [this] {
        noteProgress();
        onArrived();
    });
    QObject::connect(made, &DeviceFeed::ended, q, [this] { onFetchEnded(); });
    setStatus(Loading);
    emit q->progressChanged(bytesReceived, bytesTotal);
    QPointer<DeviceFeed> started(made);
    made->start();
    // What the device held before the feed began may hold frame 0.
    if (started && feed == started && made->bytesReceived() > 0)
        onArrived();
}

bool QuorvelMovie::Private::loadDevice(QIODevice *from)
{
    const core::Limits engineLimits = limits();
    MovieSource::Available available = MovieSource::readAvailable(from, engineLimits);
    const bool whole = !available.more
        && (available.ended
            || !MovieSource::wantsMore(
                std::make_unique<ByteArraySource>(available.bytes), engineLimits));
    if (available.error.code != core::Error::None || whole) {
        if (available.openedHere)
            from->close();
        MovieSource::Opened opened;
        if (available.error.code != core::Error::None)
            opened.error = available.error;
        else
            opened = MovieSource::shareData(available.bytes);
        return load(std::move(opened), QString(), from);
    }
    restartOnStart = true;
    if (!enterState(NotRunning))
        return false;
    unload();
    fileName.clear();
    error = LoadError::None;
    errorString.clear();
    device = from;
    announce(Pending());
    auto *made = new DeviceFeed(from,
        std::min<std::uint64_t>(engineLimits.maxFileBytes, std::uint64_t(memoryLimit)),
        stallTimeoutMs);
    made->prime(available.bytes);
    fedDevice = from;
    closeFedDevice = available.openedHere;
    follow(made);
    // What arrived may show at once that it is no GIF.
    return status != Error;
}

void QuorvelMovie::Private::onArrived()
{
    DeviceFeed *from = feed.data();
    if (!from || from->isEnded())
        return; // the end is onFetchEnded()'s
    if (decoder) {
        growDecoder();
        return;
    }
    core::ErrorInfo info;
    if (!arriving) {
        auto revocable = std::make_unique<RevocableSource>(from->reader());
        arrivingSource = revocable.get();
        arriving = core::GifDecoder::open(std::move(revocable), limits(), &info);
    } else {
        arriving->continueScan(kWholeScan, &info);
    }
    if (!arriving || info) {
        // Not a GIF, or not one that can be shown, whatever follows.
        endFeed();
        stopFetch();
        fail(info);
        return;
    }
    if (arriving->frameCount() == 0)
        return;
    // Frame 0 has all arrived: it is shown now, the rest as it comes.
    std::unique_ptr<core::GifDecoder> opening = std::move(arriving);
    RevocableSource *openingSource = std::exchange(arrivingSource, nullptr);
    const QPointer<QuorvelMovie> alive(q);
    previewing = true;
    const bool begun = begin(QString(), fedDevice.data());
    if (!alive)
        return;
    const bool shown = begun && show(std::move(opening), openingSource);
    previewing = false;
    if (!alive)
        return;
    if (!shown) {
        endFeed();
        stopFetch();
        return;
    }
    afterScan();
    if (alive && std::exchange(startWhenLoaded, false))
        q->start();
}

void QuorvelMovie::Private::growDecoder(std::uint64_t bytes)
{
    settle();
    // A frame composited ahead that found no data is no frame.
    if (prefetched && !prefetched->rewound && !prefetched->result.drawn())
        dropPrefetched();
    // What the scan finds is known at once, unlike the damage a frame
    // composited ahead found (see warnings()).
    const std::size_t known = decoder->warnings().size();
    decoder->continueScan(bytes);
    warningsShown += decoder->warnings().size() - known;
    afterScan();
}

void QuorvelMovie::Private::afterScan()
{
    const bool done = decoder->scanProgress() == core::ScanProgress::Done;
    if (scanning) {
        const int before = knownFrames;
        knownFrames = int(decoder->frameCount());
        fileLoopCount = ::fileLoopCount(decoder->loopCount());
        if (done) {
            scanning = false;
            if (current >= 0 && current + 1 >= knownFrames)
                currentIsLast = true;
            // Key frames planned for the whole animation, now that it is
            // known, and collected over all of it.
            stopCollecting();
            collected = false;
            const bool everyFrame = cacheMode == CacheAll;
            const bool active = keyFrames.active();
            keyFrames.reset(std::uint64_t(canvases->images[0].sizeInBytes()), knownFrames,
                keyFrameBudget(), everyFrame ? 1 : keyFrameSpacing());
            if (active || everyFrame)
                keyFrames.activate();
            chargeBudget();
        }
        const QPointer<QuorvelMovie> alive(q);
        announce(Pending());
        if (!alive)
            return;
        if (knownFrames > before || done)
            resumeWaiting();
        if (!alive)
            return;
    }
    // The scan ended at the trailer (or damage) before the data did: the
    // rest does not matter.
    DeviceFeed *from = feed.data();
    if (done && from && !from->isEnded())
        from->finishHere();
}

void QuorvelMovie::Private::endFeed()
{
    QIODevice *from = fedDevice.data();
    if (from && closeFedDevice) {
        if (DeviceFeed *reading = feed.data())
            reading->stop();
        from->close();
    }
    fedDevice = nullptr;
}

void QuorvelMovie::Private::noteProgress()
{
    const DeviceFeed *from = feed.data();
    if (!from || (from->bytesReceived() == bytesReceived && from->bytesTotal() == bytesTotal))
        return;
    bytesReceived = from->bytesReceived();
    bytesTotal = from->bytesTotal();
    emit q->progressChanged(bytesReceived, bytesTotal);
}

void QuorvelMovie::Private::onFetchEnded()
{
    noteProgress();
    DeviceFeed *ended = feed.data();
    if (!ended)
        return;
    QIODevice *from = fedDevice.data();
    endFeed();
    const core::Error why = ended->error();
    const QString network = ended->networkError();
    if (ended->httpError() != 0 || (why != core::Error::None && why != core::Error::ReadFailed)) {
        core::ErrorInfo info;
        info.code = why;
        fail(info, true);
        if (!network.isEmpty()) {
            errorString = network;
            announce(Pending());
        }
        return;
    }
    bool loaded = true;
    if (decoder) {
        // Shown while it arrived: the scan lists the rest of what arrived;
        // cut short unless it had found the trailer.
        loadingCut = why == core::Error::ReadFailed && scanning;
        growDecoder();
        stopFetch();
    } else {
        // Cut short, unless what arrived holds a GIF up to its trailer.
        loadingCut
            = why == core::Error::ReadFailed && MovieSource::wantsMore(ended->reader(), limits());
        MovieSource::Opened opened;
        opened.source = ended->reader();
        loaded = load(std::move(opened), QString(), from);
    }
    if (!loadingCut && loaded && decoder)
        setStatus(Ready);
    const bool start = std::exchange(startWhenLoaded, false) && loaded;
    if (!std::exchange(loadingCut, false)) {
        if (start)
            q->start();
        return;
    }
    // What arrived plays as a truncated file does; the load still failed.
    error = LoadError::ReadFailed;
    errorString = reasonText({core::Error::ReadFailed}, true);
    if (!network.isEmpty())
        errorString = QuorvelMovie::tr("%1: %2").arg(errorString, network);
    Pending pending;
    if (loaded)
        pending.error = error;
    announce(pending);
    setStatus(Error);
    if (start)
        q->start();
}

void QuorvelMovie::Private::stopFetch()
{
    if (DeviceFeed *stopping = feed.data()) {
        stopping->stop();
        stopping->disconnect(q);
        stopping->deleteLater();
        feed = nullptr;
    }
    if (QNetworkReply *dropping = reply.data()) {
        // Deleting a reply ends its request (aborting one whose error status
        // has arrived would report a second error).
        dropping->disconnect();
        dropping->deleteLater();
        reply = nullptr;
    }
}

void QuorvelMovie::Private::setSourceUrl(const QUrl &url)
{
    if (url == sourceUrl)
        return;
    sourceUrl = url;
    emit q->sourceChanged(sourceUrl);
}

void QuorvelMovie::Private::setStatus(Status next)
{
    if (next == status)
        return;
    status = next;
    emit q->statusChanged(status);
}

// ---------------------------------------------------------------------------
// Frames

const QImage &QuorvelMovie::Private::canvasImage() const
{
    static const QImage none;
    return canvases ? canvases->images[shownIndex] : none;
}

core::DecodeResult QuorvelMovie::Private::composeNext()
{
    settle();
    if (prefetched) {
        if (!prefetched->rewound)
            return adoptPrefetched();
        // Frame 0 of the next loop is ready, for restart(); on from the last
        // frame, nothing follows.
        return {};
    }
    if (std::optional<core::DecodeResult> replayed = replayKept()) {
        recordComposited(*replayed);
        return *replayed;
    }
    const core::DecodeResult result = decoder->decodeNext(canvases->views[shownIndex]);
    recordComposited(result);
    return result;
}

// With every frame kept (CacheAll), the frame after the one shown is put
// back from its key frame instead of decoded: only where it differs from
// the one before (its own rectangle, and the one before's when that is
// disposed of), one palette lookup a pixel.
std::optional<core::DecodeResult> QuorvelMovie::Private::replayKept()
{
    const std::size_t next = decoder->nextFrameIndex();
    if (!replayable(next))
        return std::nullopt;
    const std::uint32_t width = decoder->width();
    const std::uint32_t height = decoder->height();
    core::Rect area = core::Compositor::clip(decoder->frame(next), width, height);
    const core::FrameInfo &before = decoder->frame(next - 1);
    if (before.disposal() != core::Disposal::Keep)
        area = core::Compositor::unite(area, core::Compositor::clip(before, width, height));
    if (!keyFrames.restore(int(next), shownCanvas(), *decoder, area))
        return std::nullopt;
    core::DecodeResult result;
    result.status = next + 1 >= decoder->frameCount() ? core::DecodeStatus::LastFrame
                                                      : core::DecodeStatus::Ok;
    result.frameIndex = std::uint32_t(next);
    result.dirty = area;
    return result;
}

bool QuorvelMovie::Private::replayable(std::size_t next) const
{
    return cacheMode == CacheAll && !scanning && current >= 0 && next == std::size_t(current) + 1
        && next < decoder->frameCount() && keyFrames.has(int(next));
}

// Makes a frame composited here onto the shown canvas the current one.
void QuorvelMovie::Private::recordComposited(const core::DecodeResult &result)
{
    spareStale = core::Compositor::unite(spareStale, result.dirty);
    record(result);
    if (result.drawn() && !currentDamaged)
        keyFrames.offer(current, shownCanvas(), *decoder);
    releaseKeyFrames();
}

// Tells the process's budget what the movie keeps only to save time (key
// frames, the spare canvas) and, for a shared movie, what it holds for all
// its users; when the budget is short, the movies shown least recently give
// theirs back.
void QuorvelMovie::Private::chargeBudget()
{
    const bool spare = canvases && canvases->count == 2;
    const std::uint64_t bytes
        = keyFrames.memoryBytes() + (spare ? std::uint64_t(canvases->images[1].sizeInBytes()) : 0);
    std::uint64_t held = 0;
    if (sharedMovie && decoder) {
        const core::MemoryPlan engine = decoder->memoryPlan();
        held = engine.decoder + engine.parallel;
    }
    if (bytes == 0 && held == 0 && budgetId == 0)
        return;
    ProcessBudget &budget = ProcessBudget::shared();
    if (budgetId == 0)
        budgetId = budget.join([this] { giveBack(); });
    budget.charge(budgetId, bytes, held);
}

void QuorvelMovie::Private::giveBack()
{
    stopCollecting();
    collected = false;
    keyFrames.dropFrom(0);
    spareToDrop = !dropSpare();
    releaseKeyFrames();
}

// The spare canvas goes once no frame composited ahead waits on it (the
// decoder then stands past the frame shown); playback composites on the GUI
// thread until there is room again.
bool QuorvelMovie::Private::dropSpare()
{
    if (!canvases || canvases->count < 2)
        return true;
    if (prefetch.busy() || prefetched)
        return false;
    if (shownIndex == 1) {
        std::swap(canvases->images[0], canvases->images[1]);
        std::swap(canvases->views[0], canvases->views[1]);
        shownIndex = 0;
    }
    canvases->images[1] = QImage();
    canvases->views[1] = {};
    canvases->count = 1;
    spareStale = {};
    spareGivenBackNs = clock->nowNs();
    return true;
}

// A spare given back comes back when the movie plays again, a while after,
// and only where the budget has room for it without taking anyone else's.
bool QuorvelMovie::Private::regrowSpare()
{
    if (!decoder || !canvases || canvases->count != 1 || spareGivenBackNs < 0
        || clock->nowNs() - spareGivenBackNs < kSpareBackAfterNs
        || !memoryPlan(*decoder).spareCanvas(minPixelsAhead()))
        return false;
    QImage &image = canvases->images[1];
    const std::uint64_t bytes = std::uint64_t(canvases->images[0].sizeInBytes());
    if (!ProcessBudget::shared().fits(bytes))
        return false;
    image = QImage(canvases->images[0].size(), kCanvasFormat);
    if (image.isNull())
        return false;
    canvases->views[1] = {reinterpret_cast<std::byte *>(image.bits()), decoder->width(),
        decoder->height(), std::size_t(image.bytesPerLine()), kCanvasOrder};
    canvases->count = 2;
    spareStale = {0, 0, decoder->width(), decoder->height()};
    spareGivenBackNs = -1;
    chargeBudget();
    return true;
}

void QuorvelMovie::Private::collectKeyFrames()
{
    if (collector || collected || !source || keyFrames.spacing() == 0
        || !memoryPlan(*decoder).collector(canvases->count, cacheMode == CacheAll))
        return;
    std::unique_ptr<RevocableSource> sibling = source->sibling();
    if (!sibling)
        return;
    collected = true;
    KeyFrameCollector::Start start;
    start.source = std::move(sibling);
    start.limits = limits();
    start.frames.reserve(std::size_t(knownFrames));
    for (int i = 0; i < knownFrames; ++i)
        start.frames.push_back(decoder->frame(std::size_t(i)));
    start.width = decoder->width();
    start.height = decoder->height();
    start.format = kCanvasFormat;
    start.order = kCanvasOrder;
    start.spacing = keyFrames.spacing();
    start.fromIndex = keyFrames.keptFromStart();
    if (std::optional<KeyFrames::Frame> from = keyFrames.copy(start.fromIndex))
        start.from = std::move(*from);
    else
        start.fromIndex = 0;
    start.pendingBytes = keyFrameBudget();
    if (!collectorWake) {
        // A child of the movie: it goes with it to another thread.
        collectorWake = new CollectorWake(q, [this](quint64 collection) {
            if (collection == collections)
                takeCollected();
        });
    }
    const quint64 collection = ++collections;
    // Runs on a worker, under the collector's lock, until stopCollecting().
    auto ready = [wake = collectorWake, collection] { wake->post(collection); };
    collector = KeyFrameCollector::start(workers(), std::move(start), std::move(ready));
}

void QuorvelMovie::Private::takeCollected()
{
    if (!collector)
        return;
    const bool over = collector->finished();
    for (KeyFrameCollector::Found &found : collector->take())
        keyFrames.adopt(found.first, std::move(found.second));
    collector->setSpacing(keyFrames.spacing());
    releaseKeyFrames();
    if (over)
        collector.reset();
}

void QuorvelMovie::Private::stopCollecting()
{
    if (!collector)
        return;
    collector->cancel();
    collector.reset();
}

// Makes a frame composited (here or ahead) the current one.
void QuorvelMovie::Private::record(const core::DecodeResult &result)
{
    if (!result.drawn())
        return;
    if (budgetId != 0)
        ProcessBudget::shared().touch(budgetId);
    current = int(result.frameIndex);
    endsPlay = false;
    currentIsLast = result.status == core::DecodeStatus::LastFrame;
    currentDamaged = result.damage.has_value();
    currentDamage = currentDamaged ? QString::fromStdString(result.damage->message()) : QString();
    canvasChanged(toQRect(result.dirty));
    if (currentDamaged)
        keyFrames.dropFrom(current + 1);
    noteDecoder();
}

void QuorvelMovie::Private::canvasChanged(const QRect &area)
{
    dirty |= area;
    pixmapStale = true;
}

void QuorvelMovie::Private::noteDecoder()
{
    knownFrames = int(decoder->frameCount());
    const auto index = std::size_t(std::max(current, 0));
    currentDelayMs = index < decoder->frameCount() ? decoder->frame(index).effectiveDelayMs() : 100;
    warningsShown = decoder->warnings().size();
    noteOpaqueFrames();
}

// Every canvas shown is opaque when frame 0 covers the canvas with no
// transparent index, and each frame whose disposal clears part of the canvas
// (to transparent, or back to before frame 0) is followed by one with no
// transparent index that covers what was cleared: a transparent index
// elsewhere leaves the opaque pixels below it, and indices beyond the
// palette are opaque black. Damaged frames count as not opaque
// (canvasOpaque): their missing rows keep what was below them.
void QuorvelMovie::Private::noteOpaqueFrames()
{
    const std::size_t known = decoder->frameCount();
    const core::Rect canvas{0, 0, decoder->width(), decoder->height()};
    const auto coversOpaquely = [](const core::FrameInfo &frame, const core::Rect &area) {
        return frame.transparentIndex < 0 && !frame.pixelDataMissing && frame.left <= area.left
            && frame.top <= area.top
            && std::uint32_t(frame.left) + frame.width >= area.left + area.width
            && std::uint32_t(frame.top) + frame.height >= area.top + area.height;
    };
    if (opaqueChecked == 0 && known > 0) {
        opaqueFrames = coversOpaquely(decoder->frame(0), canvas);
        opaqueChecked = 1;
    }
    for (; opaqueFrames && opaqueChecked < known; ++opaqueChecked) {
        const core::FrameInfo &before = decoder->frame(opaqueChecked - 1);
        const core::Disposal disposal = before.disposal();
        if (disposal == core::Disposal::RestoreBackground)
            opaqueFrames = coversOpaquely(decoder->frame(opaqueChecked),
                {before.left, before.top, before.width, before.height});
        else if (disposal == core::Disposal::RestorePrevious && opaqueChecked == 1)
            opaqueFrames = coversOpaquely(decoder->frame(opaqueChecked), canvas);
    }
}

// ---------------------------------------------------------------------------
// Compositing ahead

void QuorvelMovie::Private::composeAhead()
{
    if (spareToDrop && dropSpare()) {
        spareToDrop = false;
        chargeBudget();
    }
    if (decoder && canvases->count < 2)
        regrowSpare();
    if (!decoder || canvases->count < 2 || prefetch.busy() || prefetched || current < 0
        || currentDamaged || endsPlay)
        return;
    // What advance() will want next: the following frame, or frame 0 of the
    // next loop.
    const bool rewind = currentIsLast;
    if (rewind) {
        const int loops = q->loopCount();
        if (current == 0 || (loops >= 0 && playsDone + 1 > loops))
            return;
    }
    // A small frame costs the GUI thread less than handing it to a worker
    // costs the process: the canvas then moves between the caches of two
    // cores (480 x 270 frames of half a millisecond: +10% CPU; sprites of
    // 150 x 85: +23%).
    // A kept frame is put back here, for less than a worker costs.
    if (!rewind && replayable(std::size_t(current) + 1))
        return;
    const core::FrameInfo &next = decoder->frame(rewind ? 0 : std::size_t(current) + 1);
    const std::uint64_t pixels = rewind ? std::uint64_t(decoder->width()) * decoder->height()
                                        : std::uint64_t(next.width) * next.height;
    if (pixels < minPixelsAhead())
        return;
    FramePrefetch::Request request;
    request.decoder = decoder;
    request.canvases = canvases;
    request.target = 1 - shownIndex;
    request.stale = spareStale;
    request.rewindFirst = rewind;
    request.takeKeyFrame = !rewind && keyFrames.wants(current + 1);
    prefetch.start(workers(), std::move(request));
}

void QuorvelMovie::Private::releaseKeyFrames()
{
    chargeBudget();
    std::vector<KeyFrames::Frame> released = keyFrames.takeReleased();
    if (released.empty() || !canvases || canvases->count < 2)
        return; // freed here
    auto garbage = std::make_shared<std::vector<KeyFrames::Frame>>(std::move(released));
    workers().post([garbage = std::move(garbage)]() mutable { garbage.reset(); });
}

void QuorvelMovie::Private::settle()
{
    if (prefetch.busy())
        prefetched = prefetch.finish();
}

core::DecodeResult QuorvelMovie::Private::adoptPrefetched()
{
    FramePrefetch::Frame frame = std::move(*prefetched);
    prefetched.reset();
    const core::DecodeResult &result = frame.result;
    // The spare was made equal to the shown canvas, then the frame drawn on it.
    spareStale = result.dirty;
    if (result.drawn())
        shownIndex = frame.target;
    record(result);
    if (frame.keyFrame && !currentDamaged)
        keyFrames.adopt(current, std::move(*frame.keyFrame));
    releaseKeyFrames();
    return result;
}

void QuorvelMovie::Private::dropPrefetched()
{
    if (prefetched)
        spareStale = prefetched->result.dirty;
    prefetched.reset();
}

// A frame is the last of the whole animation when it is damaged (the
// animation ends there on every play), when no frame follows it and no loop
// is left, or when the animation has a single frame (nothing would change).
QuorvelMovie::Private::Shown QuorvelMovie::Private::judge(const core::DecodeResult &result) const
{
    if (result.status == core::DecodeStatus::NotYet)
        return Shown::Waiting;
    if (result.status == core::DecodeStatus::End || result.status == core::DecodeStatus::Failed)
        return Shown::Nothing;
    if (currentDamaged)
        return Shown::LastOfAnimation;
    const int loops = q->loopCount();
    const bool lastPlay = loops >= 0 && playsDone >= loops;
    if (currentIsLast && (lastPlay || current == 0))
        return Shown::LastOfAnimation;
    return Shown::Frame;
}

QuorvelMovie::Private::Shown QuorvelMovie::Private::restart()
{
    settle();
    if (prefetched && prefetched->rewound)
        return judge(adoptPrefetched());
    dropPrefetched();
    decoder->rewind();
    return judge(composeNext());
}

// Composites the frame that follows the current one, looping as asked.
QuorvelMovie::Private::Shown QuorvelMovie::Private::advance()
{
    if (!currentIsLast) {
        const Shown shown = judge(composeNext());
        if (shown != Shown::Nothing)
            return shown;
        // Decoding found the animation shorter than scanned: loop from here.
    }
    ++playsDone;
    const int loops = q->loopCount();
    if (loops >= 0 && playsDone > loops)
        return Shown::Nothing;
    return restart();
}

// Brings frame target onto the canvas the cheapest way: on from the frame
// shown, or from the nearest key frame, or from frame 0. Stops early at a
// damaged frame (the animation ends there) or one that cannot be decoded.
bool QuorvelMovie::Private::seek(int target)
{
    if (target == current)
        return true;
    settle();
    takeCollected();
    const int key = keyFrames.nearestAtOrBefore(target);
    const bool onward = current >= 0 && current < target && !currentIsLast && !currentDamaged;
    if (!onward || key > current) {
        dropPrefetched();
        if (key > 0 && keyFrames.restore(key, shownCanvas(), *decoder)) {
            current = key;
            endsPlay = false;
            currentIsLast = decoder->nextFrameIndex() >= decoder->frameCount() && !scanning;
            currentDamaged = false;
            currentDamage.clear();
            canvasChanged(shownCanvas().rect());
            spareStale = {0, 0, decoder->width(), decoder->height()};
            noteDecoder();
        } else {
            decoder->rewind();
            if (judge(composeNext()) == Shown::Nothing)
                return false;
        }
    }
    // A frame composited ahead is the first step on.
    if (prefetched && current < target && !currentIsLast && !currentDamaged)
        composeNext();
    // On in runs that end where a key frame is wanted, each run composited
    // in one call, which spreads a long one over the engine's threads. Only
    // here: playback composites one frame at a time, off the GUI thread
    // already, where more threads would only cost CPU.
    decoder->setThreadPool(&engineThreads());
    while (current < target && !currentIsLast && !currentDamaged) {
        int last = current + 1;
        while (last < target && !keyFrames.wants(last))
            ++last;
        const core::DecodeResult result
            = decoder->decodeThrough(canvases->views[shownIndex], std::size_t(last));
        recordComposited(result);
        if (!result.drawn())
            break;
    }
    decoder->setThreadPool(nullptr);
    return current == target;
}

bool QuorvelMovie::Private::goTo(int target)
{
    if (!decoder || target < 0 || target >= knownFrames)
        return false;
    waitingForFrame = false;
    const int before = current;
    // Stepping on, or back to frame 0, decodes as playback does; any other
    // jump starts keeping key frames for the next one, and collecting them
    // over the rest of the file.
    const bool far = target < current ? target != 0 : target > current + 1;
    if (far)
        keyFrames.activate();
    const bool reached = seek(target);
    if (far)
        collectKeyFrames();
    if (current == before && dirty.isEmpty())
        return reached;
    Pending pending;
    pending.frame = true;
    if (currentDamaged || !reached) {
        // A damaged frame ends the animation: the movie stops there.
        pending.damage = currentDamage;
        pending.finished = state != NotRunning;
        if (!enterState(NotRunning))
            return reached;
    } else if (state == Running) {
        // The frame jumped to is shown for its whole delay from now.
        clock->cancel();
        freshDeadline = true;
        updateTimer();
    } else if (state == Paused) {
        pausedMediaNs = frameDelayMediaNs();
    } else {
        // Stopped at the frame jumped to: start() plays on from there.
        restartOnStart = false;
    }
    announce(pending);
    return reached;
}

bool QuorvelMovie::Private::play()
{
    if (status == Loading && !decoder) {
        startWhenLoaded = true;
        return true;
    }
    if (!decoder)
        return true;
    clock->cancel();
    waitingForFrame = false;
    playsDone = 0;
    Shown shown;
    if (current == 0) {
        // Frame 0 is on the canvas already (just loaded, or at the start of a
        // loop) and the decoder stands right after it. When no frame follows
        // it, nothing would ever change.
        shown = currentDamaged || currentIsLast ? Shown::LastOfAnimation : Shown::Frame;
    } else {
        shown = restart();
    }
    Pending pending;
    // Frame 0 is announced even when it was on the canvas already, as QMovie's start() does.
    pending.frame = true;
    if (shown == Shown::Nothing) {
        // The file could not be read again (streamed, and changed on disk).
        error = LoadError::ReadFailed;
        errorString = reasonText({core::Error::ReadFailed}, false);
        if (enterState(NotRunning))
            announce(pending);
        return false;
    }
    // A single frame, or a damaged frame 0: shown for its delay, then the play ends.
    endsPlay = shown == Shown::LastOfAnimation;
    pending.damage = currentDamage;
    freshDeadline = true;
    pending.started = state != Running;
    if (enterState(Running))
        announce(pending);
    return true;
}

// ---------------------------------------------------------------------------
// Timing

qint64 QuorvelMovie::Private::frameDelayMediaNs() const
{
    return qint64(currentDelayMs) * kNsPerMs;
}

// Media time runs at speed percent of real time. Both conversions are split
// so that nothing overflows at any speed.
qint64 QuorvelMovie::Private::mediaToRealNs(qint64 mediaNs) const
{
    const qint64 s = speed;
    return (mediaNs / s) * 100 + (mediaNs % s) * 100 / s;
}

qint64 QuorvelMovie::Private::realToMediaNs(qint64 realNs) const
{
    const qint64 s = speed;
    return realNs / 100 * s + realNs % 100 * s / 100;
}

qint64 QuorvelMovie::Private::deadlineNs() const
{
    return anchorNs + mediaToRealNs(mediaEndNs);
}

qint64 QuorvelMovie::Private::mediaLeftNs() const
{
    return realToMediaNs(std::max<qint64>(0, deadlineNs() - clock->nowNs()));
}

void QuorvelMovie::Private::startDelay(qint64 mediaNs)
{
    anchorNs = clock->nowNs();
    mediaEndNs = mediaNs;
    freshDeadline = false;
}

void QuorvelMovie::Private::updateTimer()
{
    if (state != Running || !decoder || !seen || dormant) {
        if (state == Running)
            freshDeadline = true;
        clock->cancel();
        return;
    }
    if (!clock->isScheduled()) {
        if (freshDeadline)
            startDelay(frameDelayMediaNs());
        clock->schedule(deadlineNs(), [this] { onDeadline(); });
    }
    // After timing: handing the frame over (and, the first time, starting
    // the worker threads) must not delay the frame's deadline.
    composeAhead();
}

// On the real clock, whether the frame a worker composites ahead is there
// within the catch-up budget left; a manual clock stands still while the
// movie works, so there the worker is waited for.
bool QuorvelMovie::Private::nextReady(qint64 budgetLeftNs) const
{
    if (clock != &realClock || !prefetch.busy())
        return true;
    return prefetch.doneWithin(budgetLeftNs);
}

void QuorvelMovie::Private::onDeadline()
{
    if (state != Running || !decoder)
        return;
    Pending pending;
    if (endsPlay) {
        // The last frame's delay is over.
        pending.finished = true;
        if (enterState(NotRunning))
            announce(pending);
        return;
    }
    const qint64 now = clock->nowNs();
    const bool farBehind = now - deadlineNs() > kMaxCatchUpNs;
    const bool budgeted = clock == &realClock;
    QElapsedTimer work;
    work.start();
    auto budgetLeftNs = [&] { return kCatchUpWorkNs - work.nsecsElapsed(); };
    bool ended = false;
    // Frames are composited in order, so every frame up to the one due now
    // is composited, within the budget; only the last of them is shown and
    // announced, with the area changed since the frame shown before. The
    // deadlines stay where they were, so a late frame shortens the next wait
    // instead of drifting.
    do {
        if (!nextReady(budgetLeftNs()))
            break;
        const Shown shown = advance();
        if (shown == Shown::Nothing) {
            ended = true;
            break;
        }
        if (shown == Shown::Waiting) {
            waitingForFrame = true;
            break;
        }
        pending.frame = true;
        mediaEndNs += frameDelayMediaNs();
        if (shown == Shown::LastOfAnimation) {
            endsPlay = true;
            pending.damage = currentDamage;
            break;
        }
        composeAhead();
    } while (deadlineNs() <= now && !farBehind && (!budgeted || budgetLeftNs() > 0));
    finishStep(pending, ended, now, farBehind);
}

// After a step's frames: the end of the play, a wait for data still to
// arrive, another look at a busy worker, or the next deadline.
void QuorvelMovie::Private::finishStep(Pending &pending, bool ended, qint64 now, bool farBehind)
{
    if (ended) {
        pending.finished = true;
        if (!enterState(NotRunning))
            return;
        announce(pending);
        return;
    }
    if (waitingForFrame) {
        // The frame shown stays until the next one has arrived (resumeWaiting()).
        if (pending.frame)
            announce(pending);
        return;
    }
    if (!pending.frame) {
        // The worker is still on the frame due: look again shortly.
        clock->schedule(now + kWorkerPollNs, [this] { onDeadline(); });
        return;
    }
    if (farBehind || deadlineNs() <= now)
        startDelay(frameDelayMediaNs());
    dormant = unwatched();
    updateTimer();
    announce(pending);
}

void QuorvelMovie::Private::resumeWaiting()
{
    if (!std::exchange(waitingForFrame, false) || state != Running)
        return;
    // The frame waited for is shown now, and timed from now.
    clock->cancel();
    startDelay(0);
    if (!seen || dormant) {
        freshDeadline = true;
        return;
    }
    onDeadline();
}

void QuorvelMovie::Private::setSeen(const void *viewer, bool isSeen)
{
    viewers[viewer].seen = isSeen;
    viewersChanged();
}

void QuorvelMovie::Private::setDevicePixelRatio(const void *viewer, qreal ratio)
{
    viewers[viewer].ratio = ratio;
    viewersChanged();
}

void QuorvelMovie::Private::removeViewer(const void *viewer)
{
    viewers.erase(viewer);
    viewersChanged();
}

void QuorvelMovie::setViewSeen(const void *view, bool seen)
{
    d->setSeen(view, seen);
}

void QuorvelMovie::removeView(const void *view)
{
    d->removeViewer(view);
}

void QuorvelMovie::Private::viewersChanged()
{
    bool anySeen = viewers.empty();
    std::optional<qreal> ratio;
    bool agree = true;
    for (const auto &[viewer, view] : viewers) {
        anySeen = anySeen || view.seen;
        if (ratio && !qFuzzyCompare(*ratio, view.ratio))
            agree = false;
        ratio = view.ratio;
    }
    devicePixelRatio = agree && ratio ? *ratio : 1;
    seen = anySeen;
    dormant = false;
    updateTimer();
}

void QuorvelMovie::Private::asked()
{
    lastAskedNs = clock->nowNs();
    if (!dormant)
        return;
    dormant = false;
    updateTimer();
}

bool QuorvelMovie::Private::unwatched() const
{
    return pauseWhenUnseen && viewers.empty() && clock->nowNs() - lastAskedNs >= kUnseenGraceNs;
}

// ---------------------------------------------------------------------------
// The state machine: the one place the state changes.

bool QuorvelMovie::Private::enterState(MovieState next)
{
    const bool changed = state != next;
    state = next;
    if (next != Running)
        waitingForFrame = false;
    // Stopped for any reason, the next start() plays from frame 0; only a
    // jump while stopped changes that.
    if (next == NotRunning) {
        restartOnStart = true;
        endsPlay = false;
    }
    updateTimer();
    if (!changed)
        return true;
    QPointer<QuorvelMovie> alive(q);
    emit q->stateChanged(next);
    return !alive.isNull();
}

// ---------------------------------------------------------------------------
// Signals

// Takes now as the value announced; true when it differs from the one before.
template <typename T> bool QuorvelMovie::Private::changed(T &announced, const T &now)
{
    if (announced == now)
        return false;
    announced = now;
    return true;
}

// What changed, and the signal that says so, in the order they are emitted.
// A table of one-line rows: split, its order would be harder to see (the
// rows' conditions count as nested in it).
// NOLINTNEXTLINE(readability-function-size,readability-function-cognitive-complexity)
void QuorvelMovie::Private::announce(const Pending &pending)
{
    using Row = void (*)(Private &, const Pending &);
    static constexpr Row kRows[] = {
        [](Private &m, const Pending &p) {
            if (p.started)
                emit m.q->started();
        },
        [](Private &m, const Pending &) {
            if (changed(m.announcedFileName, m.fileName))
                emit m.q->fileNameChanged(m.fileName);
        },
        [](Private &m, const Pending &) {
            const bool code = changed(m.announcedError, m.error);
            if (changed(m.announcedErrorString, m.errorString) || code)
                emit m.q->lastErrorChanged(m.error);
        },
        [](Private &m, const Pending &) {
            if (changed(m.announcedFrameSize, m.q->frameSize()))
                emit m.q->frameSizeChanged(m.announcedFrameSize);
        },
        [](Private &m, const Pending &) {
            if (changed(m.announcedFrameRectSize, m.q->frameRect().size()))
                emit m.q->resized(m.announcedFrameRectSize);
        },
        [](Private &m, const Pending &) {
            if (changed(m.announcedLoopCount, m.q->loopCount()))
                emit m.q->loopCountChanged(m.announcedLoopCount);
        },
        [](Private &m, const Pending &) {
            if (changed(m.announcedFrameCount, m.q->frameCount()))
                emit m.q->frameCountChanged(m.announcedFrameCount);
        },
        [](Private &m, const Pending &) {
            if (!m.dirty.isEmpty())
                emit m.q->updated(std::exchange(m.dirty, QRect()));
        },
        [](Private &m, const Pending &p) {
            if (p.frame && m.current >= 0)
                emit m.q->frameChanged(m.current);
        },
        [](Private &m, const Pending &) {
            if (changed(m.announcedDelay, m.q->nextFrameDelay()))
                emit m.q->nextFrameDelayChanged(m.announcedDelay);
        },
        [](Private &m, const Pending &p) {
            if (!p.damage.isEmpty())
                emit m.q->damaged(p.damage);
        },
        [](Private &m, const Pending &p) {
            if (p.error)
                emit m.q->error(*p.error);
        },
        [](Private &m, const Pending &p) {
            if (p.finished)
                emit m.q->finished();
        },
    };
    // A slot may delete the movie: nothing after that signal is emitted.
    QPointer<QuorvelMovie> alive(q);
    for (const Row row : kRows) {
        row(*this, pending);
        if (alive.isNull())
            return;
    }
}

// ---------------------------------------------------------------------------
// QuorvelMovie

QuorvelMovie::QuorvelMovie(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
}

QuorvelMovie::QuorvelMovie(const QString &fileName, QObject *parent)
    : QuorvelMovie(parent)
{
    setFileName(fileName);
}

namespace {
bool isGifFormat(const QByteArray &format)
{
    return format.isEmpty() || format.compare("gif", Qt::CaseInsensitive) == 0;
}
} // namespace

QuorvelMovie::QuorvelMovie(const QString &fileName, const QByteArray &format, QObject *parent)
    : QuorvelMovie(parent)
{
    if (isGifFormat(format))
        setFileName(fileName);
    else
        d->fail({core::Error::NotGif});
}

QuorvelMovie::QuorvelMovie(QIODevice *device, QObject *parent)
    : QuorvelMovie(parent)
{
    setDevice(device);
}

QuorvelMovie::QuorvelMovie(QIODevice *device, const QByteArray &format, QObject *parent)
    : QuorvelMovie(parent)
{
    if (isGifFormat(format))
        setDevice(device);
    else
        d->fail({core::Error::NotGif});
}

QuorvelMovie::~QuorvelMovie()
{
    d->unload();
    if (d->budgetId != 0)
        ProcessBudget::shared().leave(d->budgetId);
}

bool QuorvelMovie::setFileName(const QString &fileName)
{
    d->setSourceUrl(QUrl());
    return d->load(MovieSource::openPath(fileName, d->preload, d->limits()), fileName);
}

QString QuorvelMovie::fileName() const
{
    return d->fileName;
}

bool QuorvelMovie::load(QIODevice *device)
{
    d->setSourceUrl(QUrl());
    return d->loadDevice(device);
}

void QuorvelMovie::setDevice(QIODevice *device)
{
    load(device);
}

QIODevice *QuorvelMovie::device() const
{
    return d->device;
}

bool QuorvelMovie::loadData(const QByteArray &data)
{
    d->setSourceUrl(QUrl());
    return d->load(MovieSource::shareData(data), QString());
}

bool QuorvelMovie::setSource(const QUrl &url)
{
    d->setSourceUrl(url);
    if (url.isLocalFile())
        return d->load(
            MovieSource::openPath(url.toLocalFile(), d->preload, d->limits()), url.toLocalFile());
    if (url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0) {
        const QString path = QLatin1Char(':') + url.path();
        return d->load(MovieSource::openPath(path, d->preload, d->limits()), path);
    }
    d->restartOnStart = true;
    if (!d->enterState(NotRunning))
        return true;
    d->unload();
    d->fileName.clear();
    d->error = LoadError::None;
    d->errorString.clear();
    d->announce(Private::Pending());
    if (url.isEmpty()) {
        d->setStatus(Null);
        return true;
    }
    d->fetch(url);
    return true;
}

QUrl QuorvelMovie::source() const
{
    return d->sourceUrl;
}

QuorvelMovie::Status QuorvelMovie::status() const
{
    return d->status;
}

qint64 QuorvelMovie::bytesReceived() const
{
    return d->bytesReceived;
}

qint64 QuorvelMovie::bytesTotal() const
{
    return d->bytesTotal;
}

void QuorvelMovie::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    d->manager = manager;
}

QNetworkAccessManager *QuorvelMovie::networkAccessManager() const
{
    return d->manager;
}

int QuorvelMovie::stallTimeout() const
{
    return d->stallTimeoutMs;
}

void QuorvelMovie::setStallTimeout(int milliseconds)
{
    milliseconds = std::max(milliseconds, 1);
    if (milliseconds == d->stallTimeoutMs)
        return;
    d->stallTimeoutMs = milliseconds;
    if (DeviceFeed *feed = d->feed.data())
        feed->setStallTimeout(milliseconds);
    emit stallTimeoutChanged(milliseconds);
}

bool QuorvelMovie::isValid() const
{
    return d->decoder != nullptr;
}

QuorvelMovie::MovieState QuorvelMovie::state() const
{
    return d->state;
}

int QuorvelMovie::currentFrameNumber() const
{
    return d->current;
}

int QuorvelMovie::frameCount() const
{
    return d->decoder ? d->knownFrames : 0;
}

QSize QuorvelMovie::frameSize() const
{
    return d->decoder ? QSize(int(d->decoder->width()), int(d->decoder->height())) : QSize();
}

QImage QuorvelMovie::currentImage() const
{
    d->asked();
    const QImage &canvas = d->canvasImage();
    if (canvas.isNull())
        return {};
    QImage copy = canvas.copy();
    copy.setDevicePixelRatio(d->devicePixelRatio);
    return copy;
}

QPixmap QuorvelMovie::currentPixmap() const
{
    d->asked();
    if (d->pixmapStale) {
        d->pixmapStale = false;
        const QImage &canvas = d->canvasImage();
        const QSize size = frameRect().size();
        if (canvas.isNull() || size.isEmpty())
            d->pixmap = {};
        else if (size == canvas.size())
            d->pixmap = QPixmap::fromImage(canvas);
        else
            d->pixmap = QPixmap::fromImage(
                canvas.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return d->pixmap;
}

QRect QuorvelMovie::frameRect() const
{
    if (!d->decoder)
        return {};
    return {QPoint(0, 0), d->scaledSize.isValid() ? d->scaledSize : frameSize()};
}

QSize QuorvelMovie::scaledSize() const
{
    return d->scaledSize;
}

void QuorvelMovie::setScaledSize(const QSize &size)
{
    const QSize next = size.isValid() ? size : QSize();
    if (next == d->scaledSize)
        return;
    d->scaledSize = next;
    d->pixmapStale = true;
    QPointer<QuorvelMovie> alive(this);
    emit scaledSizeChanged(next);
    if (alive)
        d->announce({});
}

QColor QuorvelMovie::backgroundColor() const
{
    return d->backgroundColor;
}

void QuorvelMovie::setBackgroundColor(const QColor &color)
{
    if (color == d->backgroundColor)
        return;
    d->backgroundColor = color;
    emit backgroundColorChanged(color);
}

bool QuorvelMovie::compositeAhead() const
{
    return d->compositeAhead;
}

void QuorvelMovie::setCompositeAhead(bool on)
{
    d->compositeAhead = on;
}

bool QuorvelMovie::pauseWhenUnseen() const
{
    return d->pauseWhenUnseen;
}

void QuorvelMovie::setPauseWhenUnseen(bool on)
{
    d->pauseWhenUnseen = on;
    d->lastAskedNs = d->clock->nowNs();
    d->dormant = false;
    d->updateTimer();
}

QuorvelMovie::CacheMode QuorvelMovie::cacheMode() const
{
    return d->cacheMode;
}

void QuorvelMovie::setCacheMode(CacheMode mode)
{
    if (mode == d->cacheMode)
        return;
    d->cacheMode = mode;
    emit cacheModeChanged(mode);
}

int QuorvelMovie::nextFrameDelay() const
{
    if (!d->decoder)
        return 0;
    const qint64 ms = d->frameDelayMediaNs() / kNsPerMs;
    return int((ms * 100 + d->speed / 2) / d->speed);
}

int QuorvelMovie::speed() const
{
    return d->speed;
}

void QuorvelMovie::setSpeed(int percent)
{
    percent = std::clamp(percent, kMinSpeed, kMaxSpeed);
    if (percent == d->speed)
        return;
    if (d->state == Running && !d->freshDeadline && d->clock->isScheduled()) {
        // The frame shown keeps its progress: what is left of its delay is
        // timed anew at the new speed.
        const qint64 leftMediaNs = d->mediaLeftNs();
        d->speed = percent;
        d->startDelay(leftMediaNs);
        d->clock->cancel();
        d->updateTimer();
    } else {
        d->speed = percent;
    }
    QPointer<QuorvelMovie> alive(this);
    emit speedChanged(percent);
    if (alive)
        d->announce({});
}

int QuorvelMovie::loopCount() const
{
    if (d->loopOverride)
        return *d->loopOverride;
    return d->decoder ? d->fileLoopCount : 0;
}

void QuorvelMovie::setLoopCount(int loopCount)
{
    d->loopOverride = std::max(loopCount, -1);
    d->announce({});
}

void QuorvelMovie::resetLoopCount()
{
    d->loopOverride.reset();
    d->announce({});
}

bool QuorvelMovie::preload() const
{
    return d->preload;
}

void QuorvelMovie::setPreload(bool preload)
{
    if (preload == d->preload)
        return;
    d->preload = preload;
    emit preloadChanged(preload);
}

qint64 QuorvelMovie::memoryLimit() const
{
    return d->memoryLimit;
}

void QuorvelMovie::setMemoryLimit(qint64 bytes)
{
    if (bytes <= 0)
        bytes = kDefaultMemoryLimit;
    if (bytes == d->memoryLimit)
        return;
    d->memoryLimit = bytes;
    d->keyFrames.setBudget(d->keyFrameBudget());
    d->releaseKeyFrames();
    emit memoryLimitChanged(bytes);
}

QuorvelMovie::LoadError QuorvelMovie::lastError() const
{
    return d->error;
}

QString QuorvelMovie::lastErrorString() const
{
    return d->errorString;
}

QStringList QuorvelMovie::warnings() const
{
    QStringList list;
    if (d->decoder) {
        // Up to the frame shown: a frame composited ahead reports its damage
        // when it is reached.
        d->settle();
        const std::vector<core::Warning> &found = d->decoder->warnings();
        for (std::size_t i = 0; i < d->warningsShown && i < found.size(); ++i)
            list << QString::fromStdString(found[i].message());
    }
    return list;
}

bool QuorvelMovie::jumpToFrame(int frameNumber)
{
    return d->goTo(frameNumber);
}

bool QuorvelMovie::jumpToNextFrame()
{
    if (!d->decoder || d->currentDamaged)
        return false;
    return d->goTo(d->currentIsLast ? 0 : d->current + 1);
}

void QuorvelMovie::setClock(QuorvelClock *clock)
{
    QuorvelClock *next = clock ? clock : &d->realClock;
    if (next == d->clock)
        return;
    d->clock->cancel();
    d->clock = next;
    d->freshDeadline = true;
    d->updateTimer();
}

void QuorvelMovie::start()
{
    // Frame 0 of data still arriving: the play begins once it is all there.
    if (d->status == Loading && !d->decoder) {
        d->startWhenLoaded = true;
        return;
    }
    if (!d->decoder || d->state == Running)
        return;
    d->lastAskedNs = d->clock->nowNs();
    d->dormant = false;
    if (d->state == Paused) {
        setPaused(false);
        return;
    }
    if (d->restartOnStart) {
        d->play();
        return;
    }
    // On from the frame a jump chose.
    d->playsDone = 0;
    Private::Pending pending;
    pending.started = true;
    // The frame jumped to ends the animation: shown for its delay, then the play ends.
    d->endsPlay = d->currentDamaged || (d->currentIsLast && loopCount() == 0);
    d->freshDeadline = true;
    if (d->enterState(Running))
        d->announce(pending);
}

void QuorvelMovie::stop()
{
    d->enterState(NotRunning);
}

void QuorvelMovie::setPaused(bool paused)
{
    if (paused) {
        if (d->state != Running)
            return;
        if (d->freshDeadline || !d->clock->isScheduled()) {
            d->pausedMediaNs = d->frameDelayMediaNs();
        } else {
            d->pausedMediaNs = d->mediaLeftNs();
        }
        d->enterState(Paused);
        return;
    }
    if (d->state == NotRunning) {
        start();
        return;
    }
    if (d->state != Paused)
        return;
    d->startDelay(d->pausedMediaNs);
    d->enterState(Running);
}
