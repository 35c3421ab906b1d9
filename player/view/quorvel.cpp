// SPDX-License-Identifier: MIT
#include <quorvel/quorvel.h>

#include "movie/quorvelmovie_p.h"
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
    movie.d->setSeen(canRun());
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
    QObject::disconnect(screenConnection);
    watchedWindow = handle;
    if (handle) {
        handle->installEventFilter(q);
        screenConnection
            = QObject::connect(handle, &QWindow::screenChanged, q, [this] { screenChanged(); });
    }
}

void Quorvel::Private::screenChanged()
{
    movie.d->setDevicePixelRatio(q->devicePixelRatioF());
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
    if (movie.isValid() || movie.lastError() == LoadError::None) {
        q->setToolTip(QString());
    } else {
        const QString name = QFileInfo(movie.fileName()).fileName();
        q->setToolTip(
            tr("cannot show %1: %2")
                .arg(name.isEmpty() ? tr("the animation") : name, movie.lastErrorString()));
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
QRect Quorvel::Private::frameDeviceRect() const
{
    const qreal ratio = q->devicePixelRatioF();
    const QSize size = movie.isValid() ? movie.frameSize() : QSize(kEmptySize, kEmptySize);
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
    if (movie.scaledSize().isValid())
        return movie.scaledSize();
    if (sizeMode == LogicalPixels && movie.isValid())
        return movie.frameSize();
    return {};
}

void Quorvel::Private::repaint(const QRect &canvasRect)
{
    if (canvasRect.isEmpty())
        return;
    const QSize frame = movie.frameSize();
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
    const qreal ratio = q->devicePixelRatioF();
    const QRect device = canvasRect.translated(frameDeviceRect().topLeft());
    q->update(QRectF(
        device.x() / ratio, device.y() / ratio, device.width() / ratio, device.height() / ratio)
                  .toAlignedRect());
}

// "frame 3 of 10, playing": set on a load, a change of state and a jump
// while not running, so that a screen reader is not told of every frame.
void Quorvel::Private::describe()
{
    QString text;
    if (!movie.isValid() && movie.lastError() != LoadError::None) {
        text = q->toolTip();
    } else if (movie.isValid()) {
        const QString frame = QString::number(movie.currentFrameNumber() + 1);
        const QString count = QString::number(movie.frameCount());
        switch (movie.state()) {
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
    return QFileInfo(movie.fileName()).fileName();
}

Quorvel::Quorvel(QWidget *parent)
    : QFrame(parent)
    , d(std::make_unique<Private>(this))
{
    QuorvelAccessible::install();
    setFocusPolicy(Qt::NoFocus);
    d->movie.d->setSeen(false);
    d->clipWatch = std::make_unique<ClipWatch>(this, [this] { d->updateSeen(); });
    QuorvelMovie *movie = &d->movie;
    connect(movie, &QuorvelMovie::stateChanged, this,
        [this](QuorvelMovie::MovieState state) { d->stateChanged(state); });
    connect(movie, &QuorvelMovie::updated, this, [this](const QRect &rect) { d->repaint(rect); });
    connect(movie, &QuorvelMovie::frameChanged, this, [this](int frame) {
        if (d->movie.state() != QuorvelMovie::Running)
            d->describe();
        emit frameChanged(frame);
    });
    connect(movie, &QuorvelMovie::frameCountChanged, this, [this](int count) {
        d->describe();
        emit frameCountChanged(count);
    });
    connect(movie, &QuorvelMovie::lastErrorChanged, this, [this] { d->loaded(); });
    connect(movie, &QuorvelMovie::frameSizeChanged, this, [this] { d->loaded(); });
    connect(movie, &QuorvelMovie::fileNameChanged, this, [this](const QString &name) {
        if (accessibleName().isEmpty() && QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        emit fileNameChanged(name);
    });
    connect(movie, &QuorvelMovie::started, this, &Quorvel::started);
    connect(movie, &QuorvelMovie::finished, this, &Quorvel::finished);
    connect(movie, &QuorvelMovie::error, this, &Quorvel::error);
    connect(movie, &QuorvelMovie::damaged, this, &Quorvel::damaged);
    connect(movie, &QuorvelMovie::speedChanged, this, &Quorvel::speedChanged);
    connect(movie, &QuorvelMovie::loopCountChanged, this, &Quorvel::loopCountChanged);
    connect(movie, &QuorvelMovie::preloadChanged, this, &Quorvel::preloadSwitchChanged);
}

Quorvel::~Quorvel()
{
    // The movie goes with d (cancelling its clock); nothing it emits on the
    // way reaches this view.
    d->movie.disconnect(this);
}

QuorvelMovie *Quorvel::movie() const
{
    return &d->movie;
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
    return d->movie.fileName();
}

bool Quorvel::load(QIODevice *device)
{
    const bool ok = d->movie.load(device);
    d->loaded();
    return ok;
}

bool Quorvel::loadData(const QByteArray &bytes)
{
    const bool ok = d->movie.loadData(bytes);
    d->loaded();
    return ok;
}

qint32 Quorvel::pixelWidth() const
{
    return d->movie.isValid() ? qint32(d->movie.frameSize().width()) : kEmptySize;
}

qint32 Quorvel::pixelHeight() const
{
    return d->movie.isValid() ? qint32(d->movie.frameSize().height()) : kEmptySize;
}

bool Quorvel::Play()
{
    return d->movie.d->play();
}

void Quorvel::start()
{
    d->movie.start();
}

void Quorvel::stop()
{
    d->movie.stop();
}

void Quorvel::setPaused(bool paused)
{
    d->movie.setPaused(paused);
}

void Quorvel::setSpeed(int percent)
{
    d->movie.setSpeed(percent);
}

bool Quorvel::isPlaying() const
{
    return d->movie.state() == QuorvelMovie::Running;
}

QuorvelMovie::MovieState Quorvel::state() const
{
    return d->movie.state();
}

int Quorvel::currentFrame() const
{
    return d->movie.currentFrameNumber();
}

int Quorvel::frameCount() const
{
    return d->movie.frameCount();
}

QImage Quorvel::currentImage() const
{
    return d->movie.currentImage();
}

Quorvel::LoadError Quorvel::lastError() const
{
    return d->movie.lastError();
}

QString Quorvel::lastErrorString() const
{
    return d->movie.lastErrorString();
}

QStringList Quorvel::warnings() const
{
    return d->movie.warnings();
}

int Quorvel::speed() const
{
    return d->movie.speed();
}

int Quorvel::loopCount() const
{
    return d->movie.loopCount();
}

void Quorvel::setLoopCount(int loopCount)
{
    d->movie.setLoopCount(loopCount);
}

void Quorvel::resetLoopCount()
{
    d->movie.resetLoopCount();
}

bool Quorvel::jumpToFrame(int frameNumber)
{
    return d->movie.jumpToFrame(frameNumber);
}

bool Quorvel::jumpToNextFrame()
{
    return d->movie.jumpToNextFrame();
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
    if (d->movie.scaledSize().isValid())
        return d->movie.scaledSize() + around;
    if (d->sizeMode == LogicalPixels && d->movie.isValid())
        return d->movie.frameSize() + around;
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
    d->movie.setClock(clock);
}

void Quorvel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    drawFrame(&painter);
    painter.setClipRect(event->rect() & contentsRect());
    const qreal ratio = devicePixelRatioF();
    const QImage &canvas = d->movie.d->canvasImage();
    if (d->movie.isValid()) {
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
        // The canvas's own pixels, shown at the screen's ratio without a copy.
        QImage shown(const_cast<uchar *>(canvas.constBits()), canvas.width(), canvas.height(),
            canvas.bytesPerLine(), canvas.format());
        shown.setDevicePixelRatio(ratio);
        const QPoint at = d->frameDeviceRect().topLeft();
        painter.drawImage(QPointF(at.x() / ratio, at.y() / ratio), shown);
        return;
    }
    if (d->movie.lastError() == LoadError::None)
        return; // nothing loaded yet: the window's colour only
    // A crossed box as large as the reported size, in device pixels.
    painter.scale(1 / ratio, 1 / ratio);
    painter.translate(d->frameDeviceRect().topLeft());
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
    d->movie.d->setDevicePixelRatio(devicePixelRatioF());
    d->updateSeen();
}

void Quorvel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    d->hidden = true;
    d->updateSeen();
}

bool Quorvel::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == d->watchedWindow && event->type() == QEvent::Expose)
        || (watched == d->watchedTop && event->type() == QEvent::WindowStateChange))
        d->updateSeen();
    return QFrame::eventFilter(watched, event);
}
