// SPDX-License-Identifier: MIT
#include <quorvel/quorvel.h>

#include "movie/quorvelmovie_p.h"
#include "view/eventwatch.h"
#include "view/quorvel_p.h"
#include "view/quorvelaccessible.h"

#include <QAccessible>
#include <QEvent>
#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// The format of the same pixels when every alpha is 255.
QImage::Format opaqueFormat(QImage::Format format)
{
    switch (format) {
    case QImage::Format_ARGB32_Premultiplied:
        return QImage::Format_RGB32;
    case QImage::Format_RGBA8888_Premultiplied:
        return QImage::Format_RGBX8888;
    default:
        return format;
    }
}

} // namespace

bool Quorvel::Private::canRun() const
{
    if (hidden || !q->isVisible() || (clipWatch && clipWatch->clippedOut()))
        return false;
    const QWidget *top = q->window();
    if (top->isMinimized())
        return false;
    const QWindow *handle = top->windowHandle();
    return handle && handle->isExposed();
}

void Quorvel::Private::updateSeen()
{
    shown->d->setSeen(this, canRun());
}

// A top-level window can stop being shown without its widgets being hidden
// (covered, minimized, on another workspace, the screen off); the platform
// reports that as a change of exposure, and a minimized window as a change
// of the window's state. A move to a screen with another pixel ratio
// changes the size the view asks for.
void Quorvel::Private::watchWindow()
{
    QWidget *top = q->window();
    if (top != watchedTop) {
        if (watchedTop)
            EventWatch::unwatch(watchedTop, this);
        watchedTop = top;
        EventWatch::watch(top, this, [this](QEvent::Type type) {
            if (type == QEvent::WindowStateChange)
                updateSeen();
        });
    }
    QWindow *handle = top->windowHandle();
    if (handle == watchedWindow)
        return;
    if (watchedWindow)
        EventWatch::unwatch(watchedWindow, this);
    QObject::disconnect(screenConnection);
    watchedWindow = handle;
    if (handle) {
        EventWatch::watch(handle, this, [this](QEvent::Type type) {
            if (type == QEvent::Expose)
                updateSeen();
        });
        screenConnection
            = QObject::connect(handle, &QWindow::screenChanged, q, [this] { screenChanged(); });
    }
}

void Quorvel::Private::unwatchWindow()
{
    if (watchedTop)
        EventWatch::unwatch(watchedTop, this);
    if (watchedWindow)
        EventWatch::unwatch(watchedWindow, this);
}

void Quorvel::Private::screenChanged()
{
    shown->d->setDevicePixelRatio(this, q->devicePixelRatioF());
    q->updateGeometry();
    q->update();
}

void Quorvel::Private::stateChanged(QuorvelMovie::MovieState state)
{
    const bool nowPlaying = state == QuorvelMovie::Running;
    QPointer<Quorvel> alive(q);
    emit q->stateChanged(state);
    if (!alive)
        return;
    describe();
    if (nowPlaying != playing) {
        playing = nowPlaying;
        emit q->playingChanged(nowPlaying);
    }
}

// After every load, good or bad: the size, the mark and the tooltip.
void Quorvel::Private::loaded()
{
    const qint32 width = q->pixelWidth();
    const qint32 height = q->pixelHeight();
    q->updateGeometry();
    q->update();
    if (shown->isValid() || shown->lastError() == LoadError::None) {
        q->setToolTip(QString());
    } else {
        const QString name = QFileInfo(shown->fileName()).fileName();
        q->setToolTip(
            tr("cannot show %1: %2")
                .arg(name.isEmpty() ? tr("the animation") : name, shown->lastErrorString()));
    }
    describe();
    QPointer<Quorvel> alive(q);
    if (width != announcedWidth) {
        announcedWidth = width;
        emit q->pixelWidthChanged(width);
        if (!alive)
            return;
    }
    if (height != announcedHeight) {
        announcedHeight = height;
        emit q->pixelHeightChanged(height);
    }
}

// Where the frame goes in device pixels, for 1:1 drawing: whole device
// pixels, aligned within the view's device pixels.
QRect Quorvel::Private::frameDeviceRect(qreal ratio) const
{
    const QSize size = shown->isValid() ? shown->frameSize() : QSize(kEmptySize, kEmptySize);
    // Whole device pixels inside the contents, clear of a frame that ends
    // within a device pixel.
    const QRect contents = q->contentsRect();
    const int left = int(std::ceil(contents.x() * ratio - 1e-9));
    const int top = int(std::ceil(contents.y() * ratio - 1e-9));
    const QRect area(left, top,
        std::max(0, int(std::floor((contents.x() + contents.width()) * ratio + 1e-9)) - left),
        std::max(0, int(std::floor((contents.y() + contents.height()) * ratio + 1e-9)) - top));
    return QStyle::alignedRect(q->layoutDirection(), alignment, size, area);
}

// Where a scaled frame goes, in logical pixels.
QRectF Quorvel::Private::frameLogicalRect() const
{
    return QStyle::alignedRect(q->layoutDirection(), alignment, drawnSize(), q->contentsRect());
}

// The size the frame is drawn at, in logical pixels, in this order: scaled
// contents, the view's scaled size, the movie's, the frame in logical pixels
// (LogicalPixels); invalid: 1:1 in device pixels.
QSize Quorvel::Private::drawnSize() const
{
    if (scaledContents)
        return q->contentsRect().size();
    if (scaledSize.isValid())
        return scaledSize;
    if (shown->scaledSize().isValid())
        return shown->scaledSize();
    if (sizeMode == LogicalPixels && shown->isValid())
        return shown->frameSize();
    return {};
}

void Quorvel::Private::repaint(const QRect &canvasRect)
{
    if (canvasRect.isEmpty())
        return;
    const QSize frame = shown->frameSize();
    if (drawnSize().isValid() && !frame.isEmpty()) {
        const QRectF target = frameLogicalRect();
        const qreal sx = target.width() / frame.width();
        const qreal sy = target.height() / frame.height();
        // One pixel more around: smooth scaling reaches past the changed pixels.
        q->update(QRectF(target.x() + canvasRect.x() * sx, target.y() + canvasRect.y() * sy,
            canvasRect.width() * sx, canvasRect.height() * sy)
                      .toAlignedRect()
                      .adjusted(-1, -1, 1, 1));
        return;
    }
    // The ratio once: the widget looks it up through its window and screen.
    const qreal ratio = q->devicePixelRatioF();
    const QRect device = canvasRect.translated(frameDeviceRect(ratio).topLeft());
    q->update(QRectF(
        device.x() / ratio, device.y() / ratio, device.width() / ratio, device.height() / ratio)
                  .toAlignedRect());
}

// "frame 3 of 10, playing": set on a load, a change of state and a jump
// while not running, so that a screen reader is not told of every frame.
void Quorvel::Private::describe()
{
    QString text;
    if (!shown->isValid() && shown->lastError() != LoadError::None) {
        text = q->toolTip();
    } else if (shown->isValid()) {
        const QString frame = QString::number(shown->currentFrameNumber() + 1);
        const QString count = QString::number(shown->frameCount());
        switch (shown->state()) {
        case QuorvelMovie::Running:
            text = tr("frame %1 of %2, playing").arg(frame, count);
            break;
        case QuorvelMovie::Paused:
            text = tr("frame %1 of %2, paused").arg(frame, count);
            break;
        case QuorvelMovie::NotRunning:
            text = tr("frame %1 of %2, stopped").arg(frame, count);
            break;
        }
    }
    if (text == description)
        return;
    description = text;
    if (QAccessible::isActive()) {
        QAccessibleEvent event(q, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString Quorvel::Private::accessibleName() const
{
    if (!q->accessibleName().isEmpty())
        return q->accessibleName();
    const QString name = shown->fileName().isEmpty() ? shown->d->deviceName : shown->fileName();
    return QFileInfo(name).fileName();
}

// Follows the movie shown: its frames, state and loads.
void Quorvel::Private::connectShown()
{
    QObject::connect(shown, &QuorvelMovie::stateChanged, q,
        [this](QuorvelMovie::MovieState state) { stateChanged(state); });
    QObject::connect(
        shown, &QuorvelMovie::updated, q, [this](const QRect &rect) { repaint(rect); });
    QObject::connect(shown, &QuorvelMovie::frameChanged, q, [this](int frame) {
        if (shown->state() != QuorvelMovie::Running)
            describe();
        emit q->frameChanged(frame);
    });
    QObject::connect(shown, &QuorvelMovie::frameCountChanged, q, [this](int count) {
        describe();
        emit q->frameCountChanged(count);
    });
    QObject::connect(shown, &QuorvelMovie::lastErrorChanged, q, [this] { loaded(); });
    QObject::connect(shown, &QuorvelMovie::frameSizeChanged, q, [this] { loaded(); });
    QObject::connect(shown, &QuorvelMovie::fileNameChanged, q, [this](const QString &name) {
        if (q->accessibleName().isEmpty() && QAccessible::isActive()) {
            QAccessibleEvent event(q, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        emit q->fileNameChanged(name);
    });
    QObject::connect(shown, &QuorvelMovie::started, q, &Quorvel::started);
    QObject::connect(shown, &QuorvelMovie::finished, q, &Quorvel::finished);
    QObject::connect(shown, &QuorvelMovie::error, q, &Quorvel::error);
    QObject::connect(shown, &QuorvelMovie::damaged, q, &Quorvel::damaged);
    QObject::connect(shown, &QuorvelMovie::speedChanged, q, &Quorvel::speedChanged);
    QObject::connect(shown, &QuorvelMovie::loopCountChanged, q, &Quorvel::loopCountChanged);
    QObject::connect(shown, &QObject::destroyed, q, [this] {
        // A movie given by setMovie() went: back to the view's own.
        shown = &movie;
        connectShown();
        refreshShown();
    });
}

void Quorvel::Private::show(QuorvelMovie *next)
{
    shown->disconnect(q);
    if (shown == &movie)
        movie.d->setSeen(this, false);
    else
        shown->d->removeViewer(this);
    shown = next;
    connectShown();
    refreshShown();
}

// After a change of the movie shown: its ratio, whether it is seen, the
// size, the state and the picture.
void Quorvel::Private::refreshShown()
{
    shown->d->setDevicePixelRatio(this, q->devicePixelRatioF());
    updateSeen();
    loaded();
    const bool nowPlaying = shown->state() == QuorvelMovie::Running;
    if (nowPlaying != playing) {
        playing = nowPlaying;
        emit q->playingChanged(nowPlaying);
    }
}

Quorvel::Quorvel(QWidget *parent)
    : QFrame(parent)
    , d(std::make_unique<Private>(this))
{
    QuorvelAccessible::install();
    setFocusPolicy(Qt::NoFocus);
    d->clipWatch = std::make_unique<ClipWatch>(this, [this] { d->updateSeen(); });
    d->movie.d->setSeen(d.get(), false);
    connect(&d->movie, &QuorvelMovie::preloadChanged, this, &Quorvel::preloadSwitchChanged);
    d->connectShown();
}

Quorvel::~Quorvel()
{
    // The movie goes with d (cancelling its clock); nothing it emits on the
    // way reaches this view.
    d->shown->disconnect(this);
    if (d->shown != &d->movie)
        d->shown->d->removeViewer(d.get());
    d->unwatchWindow();
}

QuorvelMovie *Quorvel::movie() const
{
    return d->shown;
}

void Quorvel::setMovie(QuorvelMovie *movie)
{
    QuorvelMovie *next = movie ? movie : &d->movie;
    if (next != d->shown)
        d->show(next);
}

bool Quorvel::preloadSwitch() const
{
    return d->movie.preload();
}

void Quorvel::setPreloadSwitch(bool on)
{
    d->movie.setPreload(on);
}

bool Quorvel::LoadFile(const QString &path)
{
    d->showOwn();
    const bool ok = d->movie.setFileName(path);
    d->loaded();
    return ok;
}

bool Quorvel::setFileName(const QString &path)
{
    return LoadFile(path);
}

QString Quorvel::fileName() const
{
    return d->shown->fileName();
}

bool Quorvel::load(QIODevice *device)
{
    d->showOwn();
    const bool ok = d->movie.load(device);
    d->loaded();
    return ok;
}

bool Quorvel::loadData(const QByteArray &bytes)
{
    d->showOwn();
    const bool ok = d->movie.loadData(bytes);
    d->loaded();
    return ok;
}

qint32 Quorvel::pixelWidth() const
{
    return d->shown->isValid() ? qint32(d->shown->frameSize().width()) : kEmptySize;
}

qint32 Quorvel::pixelHeight() const
{
    return d->shown->isValid() ? qint32(d->shown->frameSize().height()) : kEmptySize;
}

bool Quorvel::Play()
{
    return d->shown->d->play();
}

void Quorvel::start()
{
    d->shown->start();
}

void Quorvel::stop()
{
    d->shown->stop();
}

void Quorvel::setPaused(bool paused)
{
    d->shown->setPaused(paused);
}

void Quorvel::setSpeed(int percent)
{
    d->shown->setSpeed(percent);
}

bool Quorvel::isPlaying() const
{
    return d->shown->state() == QuorvelMovie::Running;
}

QuorvelMovie::MovieState Quorvel::state() const
{
    return d->shown->state();
}

int Quorvel::currentFrame() const
{
    return d->shown->currentFrameNumber();
}

int Quorvel::frameCount() const
{
    return d->shown->frameCount();
}

QImage Quorvel::currentImage() const
{
    return d->shown->currentImage();
}

Quorvel::LoadError Quorvel::lastError() const
{
    return d->shown->lastError();
}

QString Quorvel::lastErrorString() const
{
    return d->shown->lastErrorString();
}

QStringList Quorvel::warnings() const
{
    return d->shown->warnings();
}

int Quorvel::speed() const
{
    return d->shown->speed();
}

int Quorvel::loopCount() const
{
    return d->shown->loopCount();
}

void Quorvel::setLoopCount(int loopCount)
{
    d->shown->setLoopCount(loopCount);
}

void Quorvel::resetLoopCount()
{
    d->shown->resetLoopCount();
}

bool Quorvel::jumpToFrame(int frameNumber)
{
    return d->shown->jumpToFrame(frameNumber);
}

bool Quorvel::jumpToNextFrame()
{
    return d->shown->jumpToNextFrame();
}

QSize Quorvel::scaledSize() const
{
    return d->scaledSize;
}

void Quorvel::setScaledSize(const QSize &size)
{
    const QSize next = size.isValid() ? size : QSize();
    if (next == d->scaledSize)
        return;
    d->scaledSize = next;
    updateGeometry();
    update();
    emit scaledSizeChanged(next);
}

Qt::Alignment Quorvel::alignment() const
{
    return d->alignment;
}

void Quorvel::setAlignment(Qt::Alignment alignment)
{
    if (alignment == d->alignment)
        return;
    d->alignment = alignment;
    update();
    emit alignmentChanged(alignment);
}

bool Quorvel::hasScaledContents() const
{
    return d->scaledContents;
}

void Quorvel::setScaledContents(bool on)
{
    if (on == d->scaledContents)
        return;
    d->scaledContents = on;
    updateGeometry();
    update();
    emit scaledContentsChanged(on);
}

Quorvel::SizeMode Quorvel::sizeMode() const
{
    return d->sizeMode;
}

void Quorvel::setSizeMode(SizeMode mode)
{
    if (mode == d->sizeMode)
        return;
    d->sizeMode = mode;
    updateGeometry();
    update();
    emit sizeModeChanged(mode);
}

QSize Quorvel::sizeHint() const
{
    const QSize around = size() - contentsRect().size();
    if (d->scaledSize.isValid())
        return d->scaledSize + around;
    if (d->shown->scaledSize().isValid())
        return d->shown->scaledSize() + around;
    if (d->sizeMode == LogicalPixels && d->shown->isValid())
        return d->shown->frameSize() + around;
    const qreal ratio = devicePixelRatioF();
    // Rounded up, so that the last device pixels are never cut; a tiny
    // allowance keeps 11 / 1.1 at 10.
    auto logical = [ratio](qint32 device) { return int(std::ceil(device / ratio - 1e-9)); };
    return QSize(logical(pixelWidth()), logical(pixelHeight())) + around;
}

QSize Quorvel::minimumSizeHint() const
{
    return sizeHint();
}

void Quorvel::setClock(QuorvelClock *clock)
{
    d->shown->setClock(clock);
}

void Quorvel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // The frame lies outside the contents, so a repaint of a changed part of
    // the animation leaves it be; a style sheet may draw anywhere.
    const QRect contents = contentsRect();
    if (!contents.contains(event->rect()) || testAttribute(Qt::WA_StyleSheet))
        drawFrame(&painter);
    painter.setClipRect(event->rect() & contents);
    const qreal ratio = devicePixelRatioF();
    const QImage &canvas = d->shown->d->canvasImage();
    if (d->shown->isValid()) {
        if (canvas.isNull())
            return; // a 0 x 0 animation
        if (d->drawnSize().isValid()) {
            const QRectF target = d->frameLogicalRect();
            const QSizeF device = target.size() * ratio;
            const bool whole = std::fmod(device.width(), canvas.width()) < 1e-6
                && std::fmod(device.height(), canvas.height()) < 1e-6
                && device.width() >= canvas.width() && device.height() >= canvas.height();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !whole);
            painter.drawImage(target, canvas);
            return;
        }
        // The canvas's own pixels, shown at the screen's ratio without a copy;
        // an opaque canvas in the same bytes without alpha, copied instead of
        // blended.
        QImage shown(const_cast<uchar *>(canvas.constBits()), canvas.width(), canvas.height(),
            canvas.bytesPerLine(),
            d->shown->d->canvasOpaque() ? opaqueFormat(canvas.format()) : canvas.format());
        shown.setDevicePixelRatio(ratio);
        const QPoint at = d->frameDeviceRect(ratio).topLeft();
        painter.drawImage(QPointF(at.x() / ratio, at.y() / ratio), shown);
        return;
    }
    if (d->shown->lastError() == LoadError::None)
        return; // nothing loaded yet: the window's colour only
    // A crossed box as large as the reported size, in device pixels.
    painter.scale(1 / ratio, 1 / ratio);
    painter.translate(d->frameDeviceRect(ratio).topLeft());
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
    QFrame::showEvent(event);
    d->hidden = false;
    d->watchWindow();
    d->shown->d->setDevicePixelRatio(d.get(), devicePixelRatioF());
    d->updateSeen();
}

void Quorvel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    d->hidden = true;
    d->updateSeen();
}

// Kept for the library's interface; the window is watched through EventWatch.
bool Quorvel::eventFilter(QObject *watched, QEvent *event)
{
    return QFrame::eventFilter(watched, event);
}
