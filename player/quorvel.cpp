#include <quorvel/quorvel.h>

#include "core/gifdecoder.h"
#include "timerclock.h"
#include <quorvel/quorvelclock.h>

#include <QEvent>
#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <limits>

namespace core = quorvel::core;

namespace {

constexpr qint64 kNsPerMs = 1'000'000;
// A player that falls further behind than this (a long busy spell of the GUI
// thread, or frames that take longer to decode than they are shown) stops
// catching up and times the next frame from now, so that it never spends a
// whole burst compositing frames nobody will see.
constexpr qint64 kMaxCatchUpNs = 1000 * kNsPerMs;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr QImage::Format kCanvasFormat = QImage::Format_ARGB32_Premultiplied;
constexpr core::PixelOrder kCanvasOrder = core::PixelOrder::BGRA;
#else
constexpr QImage::Format kCanvasFormat = QImage::Format_RGBA8888_Premultiplied;
constexpr core::PixelOrder kCanvasOrder = core::PixelOrder::RGBA;
#endif

// LoadError follows the engine's Error value by value.
#define QUORVEL_SAME_ERROR(name)                                                                   \
    static_assert(int(Quorvel::LoadError::name) == int(core::Error::name), #name)
QUORVEL_SAME_ERROR(None);
QUORVEL_SAME_ERROR(FileNotFound);
QUORVEL_SAME_ERROR(AccessDenied);
QUORVEL_SAME_ERROR(NotRegularFile);
QUORVEL_SAME_ERROR(ReadFailed);
QUORVEL_SAME_ERROR(FileTooLarge);
QUORVEL_SAME_ERROR(NotGif);
QUORVEL_SAME_ERROR(NoImageData);
QUORVEL_SAME_ERROR(ImageTooLarge);
QUORVEL_SAME_ERROR(OutOfMemory);
QUORVEL_SAME_ERROR(NameTooLong);
QUORVEL_SAME_ERROR(SymlinkLoop);
#undef QUORVEL_SAME_ERROR

Quorvel::LoadError toLoadError(core::Error error)
{
    return static_cast<Quorvel::LoadError>(error);
}

QRect toQRect(const core::Rect &r)
{
    return {int(r.left), int(r.top), int(r.width), int(r.height)};
}

} // namespace

class Q_DECL_HIDDEN Quorvel::Private {
public:
    explicit Private(Quorvel *owner)
        : q(owner)
    {
    }

    // What showing a frame means for playback.
    enum class Shown { Frame, LastOfAnimation, Nothing };

    void clear();
    bool fail(const core::ErrorInfo &error);
    Shown show(const core::DecodeResult &result, QRect *dirty);
    Shown restart(QRect *dirty);
    Shown advance(QRect *dirty);
    qint64 delayNs() const;
    bool canRun() const;
    void updateTimer();
    void onDeadline();
    void finish();
    void repaint(const QRect &deviceRect);
    void watchWindow();

    Quorvel *const q;
    TimerClock realClock;
    QuorvelClock *clock = &realClock;
    bool preload = false;

    std::unique_ptr<core::GifDecoder> decoder;
    QImage canvas;
    core::CanvasView view;
    int current = -1;
    bool currentIsLast = false; // no frame follows the current one in this play
    std::uint32_t totalPlays = 1; // 0: forever
    std::uint32_t playsDone = 0;

    bool playing = false;
    bool hidden = true;
    bool freshDeadline = true; // the next schedule times the current frame from now
    qint64 deadline = 0; // when the current frame's delay ends

    LoadError error = LoadError::None;
    QString errorString;
    QPointer<QWindow> watchedWindow;
    QPointer<QWidget> watchedTop;
};

void Quorvel::Private::clear()
{
    clock->cancel();
    decoder.reset();
    canvas = QImage();
    view = {};
    current = -1;
    currentIsLast = false;
    playsDone = 0;
    totalPlays = 1;
}

bool Quorvel::Private::fail(const core::ErrorInfo &info)
{
    clear();
    error = toLoadError(info.code == core::Error::None ? core::Error::NoImageData : info.code);
    errorString = QString::fromStdString(info.code == core::Error::None
            ? core::ErrorInfo{core::Error::NoImageData}.message()
            : info.message());
    q->setToolTip(errorString);
    q->update();
    return false;
}

// Records a decoded frame. A frame is the last of the whole animation when no
// frame follows it and no loop is left, when the animation has a single frame
// (nothing would ever change), or when the engine reports it damaged:
// playback ends at a damaged frame, on every play.
Quorvel::Private::Shown Quorvel::Private::show(const core::DecodeResult &result, QRect *dirty)
{
    if (result.status == core::DecodeStatus::End || result.status == core::DecodeStatus::Failed)
        return Shown::Nothing;
    current = int(result.frameIndex);
    currentIsLast = result.status == core::DecodeStatus::LastFrame;
    *dirty |= toQRect(result.dirty);
    const bool lastPlay = totalPlays != 0 && playsDone + 1 >= totalPlays;
    if (result.damage || (currentIsLast && (lastPlay || current == 0)))
        return Shown::LastOfAnimation;
    return Shown::Frame;
}

Quorvel::Private::Shown Quorvel::Private::restart(QRect *dirty)
{
    decoder->rewind();
    return show(decoder->decodeNext(view), dirty);
}

// Composites the frame that follows the current one, looping as the file asks.
Quorvel::Private::Shown Quorvel::Private::advance(QRect *dirty)
{
    if (!currentIsLast) {
        const Shown shown = show(decoder->decodeNext(view), dirty);
        if (shown != Shown::Nothing)
            return shown;
        // Decoding found the animation shorter than scanned: loop from here.
    }
    ++playsDone;
    if (totalPlays != 0 && playsDone >= totalPlays)
        return Shown::Nothing;
    return restart(dirty);
}

qint64 Quorvel::Private::delayNs() const
{
    const std::size_t index = std::size_t(current);
    const std::uint32_t ms
        = index < decoder->frameCount() ? decoder->frame(index).effectiveDelayMs() : 100;
    return qint64(ms) * kNsPerMs;
}

bool Quorvel::Private::canRun() const
{
    if (hidden || !q->isVisible())
        return false;
    const QWidget *top = q->window();
    if (top->isMinimized())
        return false;
    const QWindow *handle = top->windowHandle();
    return handle && handle->isExposed();
}

void Quorvel::Private::updateTimer()
{
    if (!playing || !canRun()) {
        if (playing)
            freshDeadline = true;
        clock->cancel();
        return;
    }
    if (clock->isScheduled())
        return;
    if (freshDeadline) {
        deadline = clock->nowNs() + delayNs();
        freshDeadline = false;
    }
    clock->schedule(deadline, [this] { onDeadline(); });
}

void Quorvel::Private::onDeadline()
{
    if (!playing || !decoder)
        return;
    const qint64 now = clock->nowNs();
    const bool farBehind = now - deadline > kMaxCatchUpNs;
    QRect dirty;
    bool ended = false;
    bool shownAny = false;
    // Frames are composited in order, so every frame up to the one due now is
    // decoded; only the last of them is painted. The deadlines stay where
    // they were, so a late frame shortens the next wait instead of drifting.
    do {
        const Shown shown = advance(&dirty);
        shownAny = shownAny || shown != Shown::Nothing;
        if (shown != Shown::Frame) {
            ended = true;
            break;
        }
        deadline += delayNs();
    } while (deadline <= now && !farBehind);
    if (!ended && farBehind)
        deadline = now + delayNs();

    if (ended) {
        playing = false;
        clock->cancel();
    } else {
        updateTimer();
    }
    repaint(dirty);
    // Announced for every frame shown, also when a loop comes back to the
    // index it started from.
    if (shownAny)
        emit q->frameChanged(current);
    if (ended)
        finish();
}

void Quorvel::Private::finish()
{
    emit q->playingChanged(false);
    emit q->finished();
}

void Quorvel::Private::repaint(const QRect &deviceRect)
{
    if (deviceRect.isEmpty())
        return;
    const qreal ratio = q->devicePixelRatioF();
    const QRectF logical(deviceRect.x() / ratio, deviceRect.y() / ratio, deviceRect.width() / ratio,
        deviceRect.height() / ratio);
    q->update(logical.toAlignedRect());
}

// A top-level window can stop being shown without its widgets being hidden
// (covered, minimized, on another workspace, the screen off); the platform
// reports that as a change of exposure, and a minimized window as a change
// of the window's state.
void Quorvel::Private::watchWindow()
{
    QWidget *top = q->window();
    if (top != watchedTop) {
        if (watchedTop)
            watchedTop->removeEventFilter(q);
        watchedTop = top;
        if (top != q)
            top->installEventFilter(q);
    }
    QWindow *handle = top->windowHandle();
    if (handle == watchedWindow)
        return;
    if (watchedWindow)
        watchedWindow->removeEventFilter(q);
    watchedWindow = handle;
    if (handle)
        handle->installEventFilter(q);
}

Quorvel::Quorvel(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>(this))
{
    setFocusPolicy(Qt::NoFocus);
}

Quorvel::~Quorvel()
{
    d->clock->cancel();
}

bool Quorvel::preloadSwitch() const
{
    return d->preload;
}

void Quorvel::setPreloadSwitch(bool on)
{
    d->preload = on;
}

bool Quorvel::LoadFile(const QString &path)
{
    const bool wasPlaying = d->playing;
    d->playing = false;
    d->clear();
    if (wasPlaying)
        emit playingChanged(false);

    core::ErrorInfo info;
    // The path goes to the system whole; one holding a NUL byte would name a
    // different, shorter path there.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return d->fail({core::Error::FileNotFound});

    const core::Limits limits;
    auto source = core::openFile(QFile::encodeName(path).toStdString(),
        d->preload ? core::FileMode::Preload : core::FileMode::Stream, limits, &info);
    if (!source)
        return d->fail(info);
    auto decoder = core::GifDecoder::open(std::move(source), limits, &info);
    if (!decoder)
        return d->fail(info);
    if (decoder->width() > std::uint32_t(std::numeric_limits<int>::max() / 4)
        || decoder->height() > std::uint32_t(std::numeric_limits<int>::max()))
        return d->fail({core::Error::ImageTooLarge, decoder->width(), decoder->height()});

    // A canvas without pixels (0 wide or high) needs no image.
    const bool blank = decoder->width() == 0 || decoder->height() == 0;
    QImage canvas;
    if (!blank) {
        canvas = QImage(int(decoder->width()), int(decoder->height()), kCanvasFormat);
        if (canvas.isNull())
            return d->fail({core::Error::OutOfMemory});
    }
    d->decoder = std::move(decoder);
    d->canvas = std::move(canvas);
    d->canvas.setDevicePixelRatio(devicePixelRatioF());
    // The only call that may detach; the decoder writes through this pointer
    // from now on, so the image must never be shared.
    d->view = {reinterpret_cast<std::byte *>(d->canvas.bits()), d->decoder->width(),
        d->decoder->height(), std::size_t(d->canvas.bytesPerLine()), kCanvasOrder};
    d->totalPlays = core::totalPlays(d->decoder->loopCount());

    QRect dirty;
    const core::DecodeResult first = d->decoder->decodeNext(d->view);
    if (d->show(first, &dirty) == Private::Shown::Nothing)
        return d->fail({first.status == core::DecodeStatus::Failed ? core::Error::OutOfMemory
                                                                   : core::Error::NoImageData});
    d->error = LoadError::None;
    d->errorString.clear();
    setToolTip(QString());
    update();
    emit frameChanged(d->current);
    return true;
}

qint32 Quorvel::pixelWidth() const
{
    return d->decoder ? qint32(d->decoder->width()) : kEmptySize;
}

qint32 Quorvel::pixelHeight() const
{
    return d->decoder ? qint32(d->decoder->height()) : kEmptySize;
}

bool Quorvel::Play()
{
    if (!d->decoder)
        return true;
    d->clock->cancel();
    const int before = d->current;
    const bool wasPlaying = d->playing;
    d->playsDone = 0;
    QRect dirty;
    Private::Shown shown;
    if (d->current == 0) {
        // Frame 0 is on the canvas already (just loaded, or at the start of a
        // loop) and the decoder stands right after it. A single frame never
        // changes, so it needs no timer.
        shown = d->currentIsLast ? Private::Shown::LastOfAnimation : Private::Shown::Frame;
    } else {
        shown = d->restart(&dirty);
    }
    if (shown == Private::Shown::Nothing) {
        // The file could not be read again (stream mode, changed on disk).
        d->playing = false;
        d->error = LoadError::ReadFailed;
        d->errorString = QString::fromStdString(core::ErrorInfo{core::Error::ReadFailed}.message());
        if (wasPlaying)
            emit playingChanged(false);
        return false;
    }
    d->playing = shown == Private::Shown::Frame;
    d->freshDeadline = true;
    d->updateTimer();
    d->repaint(dirty);
    if (d->current != before)
        emit frameChanged(d->current);
    if (d->playing != wasPlaying)
        emit playingChanged(d->playing);
    if (!d->playing)
        emit finished();
    return true;
}

void Quorvel::stop()
{
    d->clock->cancel();
    if (!d->playing)
        return;
    d->playing = false;
    emit playingChanged(false);
}

bool Quorvel::isPlaying() const
{
    return d->playing;
}

int Quorvel::currentFrame() const
{
    return d->current;
}

int Quorvel::frameCount() const
{
    return d->decoder ? int(d->decoder->frameCount()) : 0;
}

Quorvel::LoadError Quorvel::lastError() const
{
    return d->error;
}

QString Quorvel::lastErrorString() const
{
    return d->errorString;
}

QStringList Quorvel::warnings() const
{
    QStringList list;
    if (d->decoder) {
        for (const core::Warning &w : d->decoder->warnings())
            list << QString::fromStdString(w.message());
    }
    return list;
}

void Quorvel::setClock(QuorvelClock *clock)
{
    QuorvelClock *next = clock ? clock : &d->realClock;
    if (next == d->clock)
        return;
    d->clock->cancel();
    d->clock = next;
    d->freshDeadline = true;
    d->updateTimer();
}

void Quorvel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (d->decoder) {
        if (d->canvas.devicePixelRatio() != ratio) {
            d->canvas.setDevicePixelRatio(ratio);
            d->view.pixels = reinterpret_cast<std::byte *>(d->canvas.bits());
        }
        painter.setClipRect(event->rect());
        painter.drawImage(QPointF(0, 0), d->canvas);
        return;
    }
    if (d->error == LoadError::None)
        return; // nothing loaded yet: the window's colour only
    // A crossed box as large as the reported size, in device pixels.
    painter.scale(1 / ratio, 1 / ratio);
    const QRectF box(0.5, 0.5, kEmptySize - 1, kEmptySize - 1);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(box, palette().base());
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawRect(box);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0xc0, 0x20, 0x20), 2));
    painter.drawLine(QPointF(6, 6), QPointF(kEmptySize - 6, kEmptySize - 6));
    painter.drawLine(QPointF(kEmptySize - 6, 6), QPointF(6, kEmptySize - 6));
}

void Quorvel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    d->hidden = false;
    d->watchWindow();
    d->updateTimer();
}

void Quorvel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    d->hidden = true;
    d->updateTimer();
}

bool Quorvel::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == d->watchedWindow && event->type() == QEvent::Expose)
        || (watched == d->watchedTop && event->type() == QEvent::WindowStateChange))
        d->updateTimer();
    return QWidget::eventFilter(watched, event);
}
