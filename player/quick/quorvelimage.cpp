// SPDX-License-Identifier: MIT
#include "quorvelimage.h"

#include <quorvel/quorvelmovie.h>

#include <QHash>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRunnable>
#include <QSGGeometry>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTextureMaterial>
#include <QSGTextureProvider>

#include <algorithm>
#include <cmath>
#include <vector>

// The texture of the frame shown, for the item's own node and for items
// that sample it (ShaderEffect). Lives on the render thread.
class QuorvelTextureProvider final : public QSGTextureProvider {
public:
    ~QuorvelTextureProvider() override { delete texture_; }
    QSGTexture *texture() const override { return texture_; }
    // Takes ownership of next, which may be null when there is no frame. The member is swapped
    // before the signal, so a listener that calls texture() gets the new one; a node still holding
    // the old pointer must be given the new texture, or be deleted, in the same sync.
    void replace(QSGTexture *next)
    {
        delete texture_;
        texture_ = next;
        emit textureChanged();
    }

private:
    QSGTexture *texture_ = nullptr;
};

namespace {

// The frame's rectangle: its own geometry and a texture material, whose
// wrap modes (unlike QSGImageNode's) repeat the texture for the tiled modes.
class FrameNode final : public QSGGeometryNode {
public:
    // Geometry and material are plain members, so the node is not flagged as owning them and Qt
    // does not try to delete them. Four vertices make one rectangle.
    FrameNode()
        : geometry_(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4)
    {
        setGeometry(&geometry_);
        setMaterial(&material_);
    }
    QSGTextureMaterial &material() { return material_; }
    // normalizedSource may reach outside 0 to 1, where the wrap mode repeats the texture, and may
    // have a negative width or height for a mirrored frame. The material is marked dirty too,
    // because the caller changes its texture and filtering just before.
    void place(const QRectF &target, const QRectF &normalizedSource)
    {
        QSGGeometry::updateTexturedRectGeometry(&geometry_, target, normalizedSource);
        markDirty(DirtyGeometry | DirtyMaterial);
    }

private:
    QSGGeometry geometry_;
    QSGTextureMaterial material_;
};

// The software renderer draws image nodes only, and repeats no texture: a
// tiled frame is one node per tile, up to kMostTiles (past that, clamped).
constexpr int kMostTiles = 4096;

struct Piece {
    QRectF target;
    QRectF from; // in the texture's pixels, inside it
};

// Cuts `from` (texture pixels, past the texture where it repeats) at the
// texture's edges, with the part of `target` each piece covers.
std::vector<Piece> tiles(const QRectF &target, const QRectF &from, QSizeF pixels)
{
    // Columns and rows of the repeated texture that `from` touches. With a texture 100 wide and
    // `from` running from -30 to 170, left is floor(-0.3) = -1 and right is ceil(1.7) = 2, so
    // columns -1, 0 and 1 are cut.
    const double left = std::floor(from.left() / pixels.width());
    const double top = std::floor(from.top() / pixels.height());
    const double right = std::ceil(from.right() / pixels.width());
    const double bottom = std::ceil(from.bottom() / pixels.height());
    // Also false for sizes that are not numbers or infinite.
    if (!((right - left) * (bottom - top) <= kMostTiles))
        return {{target, from & QRectF(QPointF(0, 0), pixels)}};
    const auto firstX = qint64(left);
    const auto firstY = qint64(top);
    const auto lastX = qint64(right);
    const auto lastY = qint64(bottom);
    // Item units per texture pixel, to carry a cut made in the texture over to the target.
    const qreal sx = target.width() / from.width();
    const qreal sy = target.height() / from.height();
    std::vector<Piece> pieces;
    for (qint64 ty = firstY; ty < lastY; ++ty) {
        for (qint64 tx = firstX; tx < lastX; ++tx) {
            // In the example above, with a target 200 wide, column -1 starts at -100 and its cell
            // is -30 to 0. That covers the target's first 30 units and, moved by +100, reads
            // texture pixels 70 to 100. Column 0 then covers 30 to 130, and column 1 the last 70.
            const QPointF origin(qreal(tx) * pixels.width(), qreal(ty) * pixels.height());
            const QRectF cell = from & QRectF(origin, pixels);
            if (cell.isEmpty())
                continue;
            pieces.push_back({QRectF(target.x() + (cell.x() - from.x()) * sx,
                                  target.y() + (cell.y() - from.y()) * sy, cell.width() * sx,
                                  cell.height() * sy),
                cell.translated(-origin)});
        }
    }
    return pieces;
}

// Handed to the window by dropProvider(), so that the provider and the texture it owns are deleted
// in a render job rather than on the GUI thread.
class ProviderCleanup final : public QRunnable {
public:
    explicit ProviderCleanup(QuorvelTextureProvider *provider)
        : provider_(provider)
    {
    }
    void run() override { delete provider_; }

private:
    QuorvelTextureProvider *provider_;
};

// A movie goes later, never inside one of its own signals (a handler that
// changes the source while the movie announces a frame).
void dispose(QuorvelMovie *movie)
{
    // Stopped at once, because the object lives on until the event loop gets to deleteLater().
    movie->stop();
    movie->deleteLater();
}

// With dispose() as the deleter, dropping the last reference ends playback now and the object
// later.
std::shared_ptr<QuorvelMovie> ownMovie()
{
    return {new QuorvelMovie, dispose};
}

// One playback per source for the items with cache set that leave the
// playback alone; never destroyed, so that an item released during the
// program's exit still finds it.
using Registry = QHash<QString, std::weak_ptr<QuorvelMovie>>;

// There is no lock around the table, so it must be used from one thread, the GUI thread the items
// live on.
Registry &registry()
{
    static auto *movies = new Registry;
    return *movies;
}

// Finds the live movie for key or makes one. The table holds weak references, so the items keep
// the movie alive, not the table. When *made comes back true the movie is still empty, and the
// caller has to give it its source and start it.
std::shared_ptr<QuorvelMovie> sharedMovie(const QString &key, bool *made)
{
    if (std::shared_ptr<QuorvelMovie> held = registry().value(key).lock()) {
        *made = false;
        return held;
    }
    // Runs when the last item lets go. The weak reference has expired by then, so the entry is
    // removed; an entry that a newer, live movie has taken for the same key is not expired and
    // stays.
    std::shared_ptr<QuorvelMovie> movie(new QuorvelMovie, [key](QuorvelMovie *gone) {
        Registry &movies = registry();
        const auto it = movies.constFind(key);
        if (it != movies.constEnd() && it->expired())
            movies.erase(it);
        dispose(gone);
    });
    registry().insert(key, movie);
    *made = true;
    return movie;
}

// Whether a scale is 1, 2, 3 and so on, with a little room for rounding: 2.0000001 passes, 1.5 and
// 0.5 do not. updatePaintNode() then picks nearest filtering, which keeps such frames sharp.
bool wholeFactor(qreal factor)
{
    return factor > 1 - 1e-6 && std::abs(factor - std::round(factor)) < 1e-6;
}

// The movie takes its speed in whole percent: 1.0 becomes 100, 0.01 becomes 1, and 1.234 becomes
// 123.
int speedPercent(qreal speed)
{
    return int(std::lround(speed * 100));
}

} // namespace

QuorvelImage::QuorvelImage(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag Qt Quick would never call updatePaintNode().
    setFlag(ItemHasContents);
    seenRecheck_.setSingleShot(true);
    connect(&seenRecheck_, &QTimer::timeout, this, &QuorvelImage::updateSeen);
    // Smoothness takes part in the choice of filter in updatePaintNode(), so a change needs a
    // repaint but no new texture.
    connect(this, &QQuickItem::smoothChanged, this, &QQuickItem::update);
}

// The movie may be shared and the window outlives the item, so both are cut loose from this object
// first. The provider goes last, while window() can still take the render job.
QuorvelImage::~QuorvelImage()
{
    release();
    watchWindow(nullptr);
    dropProvider();
}

// The provider and its texture go on the render thread, before its next sync.
void QuorvelImage::dropProvider()
{
    if (!provider_)
        return;
    // With a window, the job runs before the next sync. Without one there is no render thread to
    // hand the provider to, and it is deleted here.
    if (QQuickWindow *w = window())
        w->scheduleRenderJob(
            new ProviderCleanup(provider_), QQuickWindow::BeforeSynchronizingStage);
    else
        delete provider_;
    // Forgotten at once, even when the deletion is still to come, so that upload() and
    // textureProvider() make a fresh provider instead of using the one on its way out.
    provider_ = nullptr;
}

QUrl QuorvelImage::source() const
{
    return source_;
}

void QuorvelImage::setSource(const QUrl &url)
{
    if (url == source_)
        return;
    source_ = url;
    emit sourceChanged(url);
    // Does nothing before the component is complete; componentComplete() then loads once, with all
    // properties of the QML object set.
    load();
}

QByteArray QuorvelImage::sourceData() const
{
    return data_;
}

void QuorvelImage::setSourceData(const QByteArray &bytes)
{
    // Compares buffers, not contents, which costs nothing for large data: equal bytes held in
    // another buffer do reload. Two empty arrays count as the same even when they share nothing.
    if (bytes.isSharedWith(data_) || (bytes.isEmpty() && data_.isEmpty()))
        return;
    data_ = bytes;
    emit sourceDataChanged();
    load();
}

QuorvelImage::Status QuorvelImage::status() const
{
    // Checked first, because a refused scheme leaves movie_ null and would otherwise read as Null.
    if (unsupported_)
        return Error;
    if (!movie_)
        return Null;
    switch (movie_->status()) {
    case QuorvelMovie::Null:
        return Null;
    case QuorvelMovie::Loading:
        return Loading;
    case QuorvelMovie::Ready:
        return Ready;
    case QuorvelMovie::Error:
        break;
    }
    return Error;
}

qreal QuorvelImage::progress() const
{
    switch (status()) {
    case Ready:
        return 1.0;
    case Loading: {
        // Loading is reported for an existing movie, so movie_ is set here. 300 of 1200 bytes
        // gives 0.25; an unknown total gives 0, and the clamp covers more bytes arriving than were
        // announced.
        const qint64 total = movie_->bytesTotal();
        return total > 0 ? std::clamp(qreal(movie_->bytesReceived()) / qreal(total), 0.0, 1.0)
                         : 0.0;
    }
    case Null:
    case Error:
        break;
    }
    return 0.0;
}

QString QuorvelImage::errorString() const
{
    if (unsupported_)
        return unsupportedText_;
    return movie_ ? movie_->lastErrorString() : QString();
}

bool QuorvelImage::isPlaying() const
{
    return playing_;
}

void QuorvelImage::setPlaying(bool playing)
{
    if (playing == playing_)
        return;
    // Stored before takeOwnPlayback(), since the load that may follow reads playing_ in
    // applyPlayback(). When it returns true the new movie already obeys, and only the signal is
    // left to send. The other playback setters follow the same order.
    playing_ = playing;
    if (!takeOwnPlayback() && movie_) {
        // While applying_ is set, movieStateChanged() ignores the movie. Otherwise the Running
        // state between start() and setPaused(true) would clear paused_. The earlier value is put
        // back, not false, so that nested calls stay covered.
        const bool was = applying_;
        applying_ = true;
        if (playing) {
            movie_->start();
            if (paused_)
                movie_->setPaused(true);
        } else {
            movie_->stop();
        }
        applying_ = was;
    }
    emit playingChanged();
}

bool QuorvelImage::isPaused() const
{
    return paused_;
}

void QuorvelImage::setPaused(bool paused)
{
    if (paused == paused_)
        return;
    paused_ = paused;
    // Pausing an item that is not playing is just remembered; setPlaying() and applyPlayback()
    // pass it on after start().
    if (!takeOwnPlayback() && movie_ && playing_) {
        const bool was = applying_;
        applying_ = true;
        movie_->setPaused(paused);
        applying_ = was;
    }
    emit pausedChanged();
}

int QuorvelImage::currentFrame() const
{
    // The movie's number can be negative before a first frame; the property then reads 0.
    return movie_ && movie_->isValid() ? std::max(0, movie_->currentFrameNumber()) : 0;
}

void QuorvelImage::setCurrentFrame(int frame)
{
    // Asking for the frame already shown does nothing, unless another jump is still waiting: then
    // the new number has to replace it.
    if (frame == currentFrame() && !frameAsked_)
        return;
    frameAsked_ = frame;
    if (!takeOwnPlayback() && movie_)
        jumpAsked();
}

// The frame asked for, once the data is there; a frame that does not exist is forgotten.
void QuorvelImage::jumpAsked()
{
    if (!frameAsked_)
        return;
    // The number is kept only if the jump failed while data is still arriving;
    // movieStatusChanged() tries again at Ready. Callers make sure movie_ is set.
    if (movie_->jumpToFrame(*frameAsked_) || movie_->status() != QuorvelMovie::Loading)
        frameAsked_.reset();
}

int QuorvelImage::frameCount() const
{
    return movie_ ? movie_->frameCount() : 0;
}

qreal QuorvelImage::speed() const
{
    return speed_;
}

void QuorvelImage::setSpeed(qreal speed)
{
    const qreal next = std::clamp(speed, 0.01, 100.0);
    // Compared as the movie will see it: going from 1.0 to 1.001 is 100 percent both times, so
    // nothing is sent and no signal is emitted.
    if (speedPercent(next) == speedPercent(speed_))
        return;
    speed_ = next;
    if (!takeOwnPlayback() && movie_)
        movie_->setSpeed(speedPercent(next));
    emit speedChanged();
}

int QuorvelImage::loops() const
{
    // A count set on the item wins over the file's. The movie counts repeats after the first play,
    // the property counts plays: 0 repeats reads as 1, 2 as 3, and a negative number as Infinite.
    // Before the file is known the answer is 1.
    if (loops_)
        return *loops_;
    if (movie_ && movie_->isValid()) {
        const int repeats = movie_->loopCount();
        return repeats < 0 ? Infinite : repeats + 1;
    }
    return 1;
}

// Zero means the file's own count, any negative number means forever, and 3 plays go to the movie
// as 2 repeats.
void QuorvelImage::setLoops(int loops)
{
    if (loops == 0) {
        resetLoops();
        return;
    }
    const int next = loops < 0 ? int(Infinite) : loops;
    if (loops_ == next)
        return;
    loops_ = next;
    if (!takeOwnPlayback() && movie_)
        movie_->setLoopCount(next < 0 ? -1 : next - 1);
    emit loopsChanged();
}

void QuorvelImage::resetLoops()
{
    if (!loops_)
        return;
    loops_.reset();
    if (!takeOwnPlayback() && movie_)
        movie_->resetLoopCount();
    emit loopsChanged();
}

qint64 QuorvelImage::memoryLimit() const
{
    if (memoryLimit_)
        return *memoryLimit_;
    return QuorvelMovie::kDefaultMemoryLimit;
}

void QuorvelImage::setMemoryLimit(qint64 bytes)
{
    const qint64 next = bytes > 0 ? bytes : QuorvelMovie::kDefaultMemoryLimit;
    // Compared with the limit in force, so writing the default while none is set changes nothing
    // and does not part the item from a shared movie. Zero and negative values stand for the
    // default.
    if (next == memoryLimit())
        return;
    memoryLimit_ = next;
    if (!takeOwnPlayback() && movie_)
        movie_->setMemoryLimit(next);
    emit memoryLimitChanged();
}

QStringList QuorvelImage::warnings() const
{
    return movie_ ? movie_->warnings() : QStringList();
}

QSize QuorvelImage::sourceSize() const
{
    // An explicit 0 by 0, because a default QSize is -1 by -1 and would end up in the implicit
    // size.
    return movie_ && movie_->isValid() ? movie_->frameSize() : QSize(0, 0);
}

QRectF QuorvelImage::sourceClipRect() const
{
    return clip_;
}

void QuorvelImage::setSourceClipRect(const QRectF &rect)
{
    if (rect == clip_)
        return;
    clip_ = rect;
    emit sourceClipRectChanged();
    // The clip decides the implicit size, the placement and the part of the frame that upload()
    // cuts out, so it is handled like a new frame size.
    sizeChanged();
}

void QuorvelImage::resetSourceClipRect()
{
    setSourceClipRect(QRectF());
}

QuorvelImage::FillMode QuorvelImage::fillMode() const
{
    return fillMode_;
}

void QuorvelImage::setFillMode(FillMode mode)
{
    if (mode == fillMode_)
        return;
    fillMode_ = mode;
    // The texture stays the same and only its place changes, so frameStale_ is left alone; the
    // repaint is asked for in there.
    updatePaintedGeometry();
    emit fillModeChanged();
}

QuorvelImage::HAlignment QuorvelImage::horizontalAlignment() const
{
    return hAlign_;
}

void QuorvelImage::setHorizontalAlignment(HAlignment alignment)
{
    if (alignment == hAlign_)
        return;
    hAlign_ = alignment;
    update();
    emit horizontalAlignmentChanged(alignment);
}

QuorvelImage::VAlignment QuorvelImage::verticalAlignment() const
{
    return vAlign_;
}

void QuorvelImage::setVerticalAlignment(VAlignment alignment)
{
    if (alignment == vAlign_)
        return;
    vAlign_ = alignment;
    update();
    emit verticalAlignmentChanged(alignment);
}

qreal QuorvelImage::paintedWidth() const
{
    return paintedWidth_;
}

qreal QuorvelImage::paintedHeight() const
{
    return paintedHeight_;
}

bool QuorvelImage::mipmap() const
{
    return mipmap_;
}

void QuorvelImage::setMipmap(bool on)
{
    if (on == mipmap_)
        return;
    mipmap_ = on;
    // Mipmaps are chosen when a texture is created, so a plain update() would go on drawing the
    // old one.
    frameShown();
    emit mipmapChanged(on);
}

bool QuorvelImage::mirror() const
{
    return mirror_;
}

void QuorvelImage::setMirror(bool on)
{
    if (on == mirror_)
        return;
    mirror_ = on;
    update();
    emit mirrorChanged();
}

bool QuorvelImage::mirrorVertically() const
{
    return mirrorVertically_;
}

void QuorvelImage::setMirrorVertically(bool on)
{
    if (on == mirrorVertically_)
        return;
    mirrorVertically_ = on;
    update();
    emit mirrorVerticallyChanged();
}

bool QuorvelImage::asynchronous() const
{
    return asynchronous_;
}

void QuorvelImage::setAsynchronous(bool on)
{
    if (on == asynchronous_)
        return;
    asynchronous_ = on;
    emit asynchronousChanged();
}

bool QuorvelImage::cache() const
{
    return cache_;
}

void QuorvelImage::setCache(bool on)
{
    if (on == cache_)
        return;
    cache_ = on;
    emit cacheChanged();
    // An item with its own playback has a movie to itself whatever cache says, so a reload would
    // only restart it.
    if (!ownPlayback_)
        load();
}

bool QuorvelImage::autoTransform() const
{
    return autoTransform_;
}

void QuorvelImage::setAutoTransform(bool on)
{
    if (on == autoTransform_)
        return;
    autoTransform_ = on;
    emit autoTransformChanged();
}

QColorSpace QuorvelImage::colorSpace() const
{
    return colorSpace_;
}

void QuorvelImage::setColorSpace(const QColorSpace &space)
{
    if (space == colorSpace_)
        return;
    colorSpace_ = space;
    frameShown();
    emit colorSpaceChanged();
}

bool QuorvelImage::isTextureProvider() const
{
    return true;
}

// Made on demand, so an item that samples this one may get the provider before the first frame;
// texture() is null until upload() fills it. upload() keeps using the same provider.
QSGTextureProvider *QuorvelImage::textureProvider() const
{
    if (!provider_)
        provider_ = new QuorvelTextureProvider;
    return provider_;
}

// Qt Quick calls this on the render thread when the scene graph goes, so the provider can be
// deleted directly. The signal connected in watchWindow() then marks the frame stale for the next
// upload.
void QuorvelImage::invalidateSceneGraph()
{
    delete provider_;
    provider_ = nullptr;
}

void QuorvelImage::componentComplete()
{
    // The base call must come first: load() returns early while isComponentComplete() is false.
    QQuickItem::componentComplete();
    load();
}

QUrl QuorvelImage::resolvedSource() const
{
    const QQmlContext *context = qmlContext(this);
    // Relative URLs are resolved against the QML document. An item created without a context uses
    // the URL as it was given.
    return context ? context->resolvedUrl(source_) : source_;
}

// (Re)loads what source or sourceData names into the movie it belongs to:
// the one shared for the source, or one of the item's own.
void QuorvelImage::load()
{
    if (!isComponentComplete())
        return;
    release();
    unsupported_ = false;
    unsupportedText_.clear();
    const QUrl url = resolvedSource();
    QNetworkAccessManager *manager = nullptr;
    if (QQmlEngine *engine = qmlEngine(this))
        manager = engine->networkAccessManager();
    // For movies of the item's own. A shared movie gets only the network manager and compositing
    // ahead, because a write to speed, loops or memoryLimit, even before completion, sets
    // ownPlayback_ and so leads away from sharing.
    auto configure = [this, manager](QuorvelMovie &movie) {
        movie.setNetworkAccessManager(manager);
        movie.setCompositeAhead(true);
        movie.setSpeed(speedPercent(speed_));
        if (loops_)
            movie.setLoopCount(*loops_ < 0 ? -1 : *loops_ - 1);
        if (memoryLimit_)
            movie.setMemoryLimit(*memoryLimit_);
    };
    // sourceData wins over source when both are set. It has no URL to serve as a key, so it is
    // never shared.
    if (!data_.isEmpty()) {
        movie_ = ownMovie();
        configure(*movie_);
        movie_->loadData(data_);
    } else if (!url.isEmpty()) {
        const QString scheme = url.scheme();
        // File, qrc, http and https go through. Any other scheme, such as ftp, makes no movie;
        // status() then answers Error from unsupported_ alone.
        if (!url.isLocalFile() && scheme != QLatin1String("qrc") && scheme != QLatin1String("http")
            && scheme != QLatin1String("https")) {
            unsupported_ = true;
            unsupportedText_ = tr("unsupported URL scheme \"%1\"").arg(scheme);
        } else if (cache_ && !ownPlayback_) {
            bool made = false;
            movie_ = sharedMovie(url.toString(), &made);
            sharedMovie_ = true;
            // Only the item that made the shared movie sets it up and starts it. Later ones join
            // it wherever it stands, without disturbing those already watching.
            if (made) {
                movie_->setNetworkAccessManager(manager);
                movie_->setCompositeAhead(true);
                movie_->setSource(url);
                movie_->start();
            }
        } else {
            movie_ = ownMovie();
            configure(*movie_);
            movie_->setSource(url);
        }
    }
    // Connected after the source is set, so signals sent during setSource() or loadData() are
    // missed here. The emits at the end of load() make up for that.
    follow();
    // An own movie is told what playing and paused ask for. With a shared one it is the other way
    // round: the item takes over its state, and one still loading counts as playing, since its
    // maker has started it.
    if (movie_ && !sharedMovie_)
        applyPlayback();
    else if (movie_)
        setFlags(movie_->state() != QuorvelMovie::NotRunning
                || movie_->status() == QuorvelMovie::Loading,
            movie_->state() == QuorvelMovie::Paused);
    sizeChanged();
    emit frameCountChanged();
    emit frameChanged();
    emit currentFrameChanged();
    emit errorStringChanged();
    emit loopsChanged();
    // Comes last, so that a handler of statusChanged finds size, frame count and loops already
    // announced.
    movieStatusChanged();
}

void QuorvelImage::release()
{
    if (movie_) {
        // A shared movie may live on with other items, so this item's connections and its entry as
        // a view have to be removed by hand before the reference goes.
        movie_->disconnect(this);
        movie_->removeView(this);
        movie_.reset();
    }
    sharedMovie_ = false;
    // Cleared so that updateSeen() reports to the next movie even if the visibility itself has not
    // changed.
    toldSeen_.reset();
}

// Follows the movie: frames, size, loading and state.
void QuorvelImage::follow()
{
    if (!movie_)
        return;
    QuorvelMovie *movie = movie_.get();
    connect(movie, &QuorvelMovie::frameChanged, this, [this] {
        frameShown();
        emit frameChanged();
        emit currentFrameChanged();
    });
    // Pixels changed without a new frame number, so the texture is renewed but currentFrameChanged
    // is not sent.
    connect(movie, &QuorvelMovie::updated, this, &QuorvelImage::frameShown);
    connect(movie, &QuorvelMovie::frameCountChanged, this, &QuorvelImage::frameCountChanged);
    connect(movie, &QuorvelMovie::frameSizeChanged, this, &QuorvelImage::sizeChanged);
    connect(movie, &QuorvelMovie::statusChanged, this, &QuorvelImage::movieStatusChanged);
    connect(
        movie, &QuorvelMovie::progressChanged, this, [this] { emit progressChanged(progress()); });
    connect(movie, &QuorvelMovie::lastErrorChanged, this, &QuorvelImage::errorStringChanged);
    connect(movie, &QuorvelMovie::loopCountChanged, this, &QuorvelImage::loopsChanged);
    connect(movie, &QuorvelMovie::stateChanged, this, &QuorvelImage::movieStateChanged);
    // The new movie has not been told yet whether this item can be seen.
    updateSeen();
}

// The item's own playback after a load: the frame asked for, then play or not.
void QuorvelImage::applyPlayback()
{
    const bool was = applying_;
    applying_ = true;
    // The jump comes before start(), so that playback begins at the frame asked for. An item that
    // is not playing still shows that frame.
    jumpAsked();
    if (playing_) {
        movie_->start();
        if (paused_)
            movie_->setPaused(true);
    }
    applying_ = was;
}

// From a write of the playback on: a movie of the item's own, taking over
// where the shared one stands. True when that load applied the write.
bool QuorvelImage::takeOwnPlayback()
{
    if (ownPlayback_)
        return false;
    // Set before load(), which reads it to decide against sharing, and set even without a movie,
    // so that the next source gets its own from the start.
    ownPlayback_ = true;
    if (!sharedMovie_ || !movie_)
        return false;
    // Carries the shared position over, say frame 12, so the picture does not jump back to the
    // beginning. A frame the user has just asked for takes precedence.
    if (!frameAsked_ && movie_->isValid())
        frameAsked_ = movie_->currentFrameNumber();
    load();
    return true;
}

void QuorvelImage::setFlags(bool playing, bool paused)
{
    const bool playingMoved = playing != playing_;
    const bool pausedMoved = paused != paused_;
    // Both fields are stored before either signal, so a handler of playingChanged never sees a new
    // playing next to an old paused.
    playing_ = playing;
    paused_ = paused;
    if (playingMoved)
        emit playingChanged();
    if (pausedMoved)
        emit pausedChanged();
}

void QuorvelImage::movieStateChanged(QuorvelMovie::MovieState state)
{
    // Changes this item causes itself are skipped; the rest, such as the last loop ending or
    // another item's shared movie pausing, are copied into the properties.
    if (applying_ || !movie_)
        return;
    switch (state) {
    case QuorvelMovie::Running:
        if (!sharedMovie_ && playing_ && paused_) {
            // Started by the load that was still arriving: paused as asked.
            applying_ = true;
            movie_->setPaused(true);
            applying_ = false;
            return;
        }
        setFlags(true, false);
        break;
    case QuorvelMovie::Paused:
        setFlags(true, true);
        break;
    case QuorvelMovie::NotRunning:
        // A movie that is not running but still loading has not ended. Clearing the flags here
        // would lose the wish to play before the first frame arrives.
        if (movie_->status() != QuorvelMovie::Loading)
            setFlags(false, false);
        break;
    }
}

void QuorvelImage::movieStatusChanged()
{
    const Status now = status();
    // A jump that could not be done while loading is tried again now, with applying_ set so that
    // it does not alter playing or paused.
    if (now == Ready && movie_ && !sharedMovie_ && frameAsked_) {
        const bool was = applying_;
        applying_ = true;
        jumpAsked();
        applying_ = was;
    }
    // load() also calls this when nothing changed, so the status is compared with the last one
    // announced.
    if (now != announcedStatus_) {
        announcedStatus_ = now;
        emit statusChanged(now);
    }
    emit progressChanged(progress());
}

// The frame changed, or how it is drawn: a new texture before the next frame rendered.
void QuorvelImage::frameShown()
{
    frameStale_ = true;
    update();
}

void QuorvelImage::sizeChanged()
{
    emit sourceSizeChanged();
    updatePaintedGeometry();
    frameShown();
}

QRect QuorvelImage::clipInFrame() const
{
    const QRect frame(QPoint(0, 0), sourceSize());
    if (clip_.isEmpty())
        return frame;
    // Rounds outwards to whole pixels: a clip at 10.5, 10.5 of 20 by 20 becomes 10, 10 of 21 by
    // 21. A clip fully outside the frame gives an empty rectangle, and nothing is drawn; an empty
    // clip means the whole frame.
    return clip_.toAlignedRect() & frame;
}

QSizeF QuorvelImage::imageSize() const
{
    return clipInFrame().size();
}

void QuorvelImage::updatePaintedGeometry()
{
    const QSizeF image = imageSize();
    qreal implicitW = image.width();
    qreal implicitH = image.height();
    // For an image of 100 by 50 with only the width set to 200, the implicit height becomes 200 *
    // 50 / 100 = 100.
    if (fillMode_ == PreserveAspectFit && !image.isEmpty()) {
        // One side given: the other follows the animation's aspect.
        if (widthValid() && !heightValid())
            implicitH = width() * image.height() / image.width();
        else if (heightValid() && !widthValid())
            implicitW = height() * image.width() / image.height();
    }
    // Can change width() and height() of an item without an explicit size, and come back here
    // through geometryChange(). The painted size below is therefore computed after it.
    setImplicitSize(implicitW, implicitH);

    // Stretch and the tile modes keep the item's size. For an item of 200 by 200 and an image of
    // 100 by 50 the factors are 2 and 4: Fit takes 2 and paints 200 by 100, Crop takes 4 and
    // paints 400 by 200.
    qreal painted[2] = {width(), height()};
    if (image.isEmpty()) {
        painted[0] = painted[1] = 0;
    } else if (fillMode_ == PreserveAspectFit || fillMode_ == PreserveAspectCrop) {
        const qreal sx = width() / image.width();
        const qreal sy = height() / image.height();
        const qreal scale = fillMode_ == PreserveAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        painted[0] = image.width() * scale;
        painted[1] = image.height() * scale;
    } else if (fillMode_ == Pad) {
        painted[0] = image.width();
        painted[1] = image.height();
    }
    // qFuzzyCompare() does not work against zero, hence the 1 added on both sides.
    if (!qFuzzyCompare(painted[0] + 1, paintedWidth_ + 1)
        || !qFuzzyCompare(painted[1] + 1, paintedHeight_ + 1)) {
        paintedWidth_ = painted[0];
        paintedHeight_ = painted[1];
        emit paintedGeometryChanged();
    }
    update();
}

// The frame shown becomes the texture. Render thread, the GUI thread
// waiting: the canvas stands still (a worker composites ahead on the other one).
void QuorvelImage::upload()
{
    if (!provider_)
        provider_ = new QuorvelTextureProvider;
    // A repaint for a move, a mirror or an alignment reuses the texture already there.
    if (!frameStale_)
        return;
    frameStale_ = false;
    QImage image;
    if (movie_ && movie_->isValid()) {
        image = movie_->currentImage();
        const QRect clip = clipInFrame();
        if (clip != image.rect())
            image = image.copy(clip);
        // The pixels carry no colour space of their own that is relied on here; they are tagged as
        // sRGB so that the conversion has a starting point. A target of sRGB needs no work.
        if (!image.isNull() && colorSpace_.isValid()
            && colorSpace_ != QColorSpace(QColorSpace::SRgb)) {
            image.setColorSpace(QColorSpace(QColorSpace::SRgb));
            image.convertToColorSpace(colorSpace_);
        }
    }
    // Stays null without an image; replace() then leaves the provider empty and updatePaintNode()
    // drops its node.
    QSGTexture *made = nullptr;
    if (!image.isNull()) {
        QQuickWindow::CreateTextureOptions options = QQuickWindow::TextureHasAlphaChannel;
        if (mipmap_)
            options |= QQuickWindow::TextureHasMipmaps;
        made = window()->createTextureFromImage(image, options);
    }
    // The node takes the new texture, or goes: it never draws the old one again.
    provider_->replace(made);
}

// Where a texture of `pixels` goes in the item, and which part of it (in
// texture pixels, past its edges where it repeats); nullopt for nothing.
std::optional<QuorvelImage::Placement> QuorvelImage::place(QSizeF pixels, qreal ratio) const
{
    const qreal itemWidth = width();
    const qreal itemHeight = height();
    const QSizeF image = imageSize();
    if (itemWidth <= 0 || itemHeight <= 0 || image.isEmpty())
        return std::nullopt;
    // Texture pixels per image pixel, which is 1 when the texture has the image's size. Offsets
    // below are in item units and are multiplied by this.
    const qreal perX = pixels.width() / image.width();
    const qreal perY = pixels.height() / image.height();
    // Where the image starts in the room left over. With an item 300 wide and an image 100 wide
    // the room is 200: left gives 0, centre 100, right 200. The room is negative for an image
    // larger than the item, which then sticks out.
    auto offset = [](qreal room, int alignment, int far, int centre) {
        if (alignment == far)
            return room;
        return alignment == centre ? room / 2 : 0.0;
    };
    // Whole device pixels, so that unscaled and whole-factor frames stay crisp.
    auto snap = [ratio](qreal v) { return std::round(v * ratio) / ratio; };
    // Where the one aligned tile lies; the others continue from it in both directions.
    const qreal tileX = snap(offset(itemWidth - image.width(), hAlign_, AlignRight, AlignHCenter));
    const qreal tileY
        = snap(offset(itemHeight - image.height(), vAlign_, AlignBottom, AlignVCenter));
    Placement at{QRectF(0, 0, itemWidth, itemHeight), QRectF(QPointF(0, 0), pixels)};
    switch (fillMode_) {
    case Stretch:
        break;
    case Tile:
        // With an item 200 wide, an image 100 wide and centre alignment, tileX is 50 and `from`
        // starts at -50: half a tile, a whole one, half a tile.
        at.from = QRectF(-tileX * perX, -tileY * perY, itemWidth * perX, itemHeight * perY);
        at.repeatX = at.repeatY = true;
        break;
    case TileVertically:
        // Repeats downwards only; across, the full texture width is stretched over the item.
        at.from = QRectF(0, -tileY * perY, pixels.width(), itemHeight * perY);
        at.repeatY = true;
        break;
    case TileHorizontally:
        at.from = QRectF(-tileX * perX, 0, itemWidth * perX, pixels.height());
        at.repeatX = true;
        break;
    case PreserveAspectFit:
    case PreserveAspectCrop:
    case Pad: {
        const QRectF placed(
            snap(offset(itemWidth - paintedWidth_, hAlign_, AlignRight, AlignHCenter)),
            snap(offset(itemHeight - paintedHeight_, vAlign_, AlignBottom, AlignVCenter)),
            paintedWidth_, paintedHeight_);
        // Keeps what lies inside the item. In the Crop example above, centred, placed runs from
        // -100 to 300 and shown from 0 to 200; sx is 100 / 400 = 0.25, so texture pixels 25 to 75
        // are drawn.
        const QRectF shown = placed & at.target;
        if (shown.isEmpty())
            return std::nullopt;
        const qreal sx = pixels.width() / placed.width();
        const qreal sy = pixels.height() / placed.height();
        at.from = QRectF((shown.x() - placed.x()) * sx, (shown.y() - placed.y()) * sy,
            shown.width() * sx, shown.height() * sy);
        at.target = shown;
        break;
    }
    }
    return at;
}

// The software renderer's nodes: image nodes under a plain node.
QSGNode *QuorvelImage::softwareNode(QSGNode *old, QSGTexture *texture, const Placement &at)
{
    QSGNode *root = old ? old : new QSGNode;
    const std::vector<Piece> pieces = tiles(at.target, at.from, texture->textureSize());
    // The children are brought to one per piece and reused, so a frame change with the same layout
    // creates no nodes. The loop further down relies on the equal counts.
    while (root->childCount() > int(pieces.size())) {
        QSGNode *last = root->lastChild();
        root->removeChildNode(last);
        delete last;
    }
    while (root->childCount() < int(pieces.size())) {
        QSGImageNode *made = window()->createImageNode();
        // The provider owns the texture, and all tiles use the same one; a node that owned it
        // would delete it under the others.
        made->setOwnsTexture(false);
        root->appendChildNode(made);
    }
    QSGImageNode::TextureCoordinatesTransformMode mirrors;
    if (mirror_)
        mirrors |= QSGImageNode::MirrorHorizontally;
    if (mirrorVertically_)
        mirrors |= QSGImageNode::MirrorVertically;
    QSGNode *child = root->firstChild();
    for (const Piece &piece : pieces) {
        auto *node = static_cast<QSGImageNode *>(child);
        node->setTexture(texture);
        node->setFiltering(texture->filtering());
        node->setTextureCoordinatesTransform(mirrors);
        node->setRect(piece.target);
        node->setSourceRect(piece.from);
        child = child->nextSibling();
    }
    return root;
}

QSGNode *QuorvelImage::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // Has to come first: it makes sure provider_ exists and may delete the texture the old node
    // still points to. Every path below therefore gives the node the current texture or deletes
    // the node.
    upload();
    QSGTexture *texture = provider_->texture();
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const std::optional<Placement> at
        = texture ? place(texture->textureSize(), ratio) : std::nullopt;
    if (!texture || !at) {
        delete old;
        return nullptr;
    }
    // Device pixels per texture pixel. At a ratio of 2, a 200-pixel frame drawn 100 units wide
    // gives 1 and stays unfiltered; drawn 150 units wide it gives 1.5 and is smoothed, if smooth
    // is on.
    const bool whole = wholeFactor(at->target.width() * ratio / at->from.width())
        && wholeFactor(at->target.height() * ratio / at->from.height());
    const QSGTexture::Filtering filtering
        = whole || !smooth() ? QSGTexture::Nearest : QSGTexture::Linear;
    const QSGTexture::Filtering mipmaps = mipmap_ ? QSGTexture::Linear : QSGTexture::None;
    const QSGTexture::WrapMode wrapX = at->repeatX ? QSGTexture::Repeat : QSGTexture::ClampToEdge;
    const QSGTexture::WrapMode wrapY = at->repeatY ? QSGTexture::Repeat : QSGTexture::ClampToEdge;
    // For items that sample the provider's texture, the same settings.
    texture->setFiltering(filtering);
    texture->setMipmapFiltering(mipmaps);
    texture->setHorizontalWrapMode(wrapX);
    texture->setVerticalWrapMode(wrapY);
    if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
        return softwareNode(old, texture, *at);
    // The old node is the one returned last time, so the cast holds as long as the window keeps
    // its renderer.
    auto *node = old ? static_cast<FrameNode *>(old) : new FrameNode;
    QSGTextureMaterial &material = node->material();
    material.setTexture(texture);
    material.setFiltering(filtering);
    material.setMipmapFiltering(mipmaps);
    material.setHorizontalWrapMode(wrapX);
    material.setVerticalWrapMode(wrapY);
    const QSizeF pixels = texture->textureSize();
    // From texture pixels to the 0 to 1 range: -50 with a width of 200 over a 100-pixel texture
    // becomes -0.5 with a width of 2. Mirrored, 0.25 with a width of 0.5 becomes 0.75 with a width
    // of -0.5.
    QRectF source(at->from.x() / pixels.width(), at->from.y() / pixels.height(),
        at->from.width() / pixels.width(), at->from.height() / pixels.height());
    // A mirror runs the texture coordinates the other way over the same rectangle.
    if (mirror_)
        source = QRectF(source.right(), source.y(), -source.width(), source.height());
    if (mirrorVertically_)
        source = QRectF(source.x(), source.bottom(), source.width(), -source.height());
    node->place(at->target, source);
    return node;
}

void QuorvelImage::releaseResources()
{
    dropProvider();
    // The next provider starts without a texture, so the frame must be uploaded again even if it
    // has not changed.
    frameStale_ = true;
}

void QuorvelImage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    switch (change) {
    case ItemSceneChange:
        // value.window is null when the item leaves its scene, which just ends the watching. A
        // texture belongs to the window it was made for, so a new window also needs a new upload.
        watchWindow(value.window);
        frameShown();
        updateSeen();
        break;
    case ItemVisibleHasChanged:
    case ItemOpacityHasChanged:
    case ItemParentHasChanged:
        updateSeen();
        break;
    case ItemDevicePixelRatioHasChanged:
        // The ratio enters the snapping in place() and the choice of filter, not the texture.
        update();
        break;
    default:
        break;
    }
}

void QuorvelImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    updatePaintedGeometry();
    updateSeen();
}

// The window decides whether anything shows: its visibility, and every
// frame it renders (an ancestor moved, scrolled, faded or hid).
void QuorvelImage::watchWindow(QQuickWindow *next)
{
    if (next == window_)
        return;
    // The handles name exactly this item's connections to the old window, so the base class's own
    // connections are left alone.
    QObject::disconnect(windowVisibility_);
    QObject::disconnect(windowFrame_);
    QObject::disconnect(windowReset_);
    window_ = next;
    if (!next)
        return;
    windowVisibility_ = connect(next, &QWindow::visibilityChanged, this, [this] {
        updateSeen();
        frameShown();
    });
    windowFrame_ = connect(next, &QQuickWindow::afterAnimating, this, [this] {
        // Ancestors tell nothing when they move or fade: looked at again
        // with the frames the window draws, every kSeenRecheckMs at most.
        const qint64 since = seenChecked_.isValid() ? seenChecked_.elapsed() : kSeenRecheckMs;
        // Too early for another look, the timer is set for the rest of the interval instead. So
        // the last movement is still noticed when the window stops drawing right after it.
        if (since >= kSeenRecheckMs)
            updateSeen();
        else if (!seenRecheck_.isActive())
            seenRecheck_.start(int(kSeenRecheckMs - since));
    });
    // The render thread let its textures go (a hidden window): upload again.
    windowReset_ = connect(next, &QQuickWindow::sceneGraphInvalidated, this,
        &QuorvelImage::frameShown, Qt::QueuedConnection);
}

bool QuorvelImage::canBeSeen() const
{
    const QQuickWindow *w = window();
    if (!w || !isVisible() || !w->isVisible() || !w->isExposed()
        || (w->windowStates() & Qt::WindowMinimized) || w->visibility() == QWindow::Minimized)
        return false;
    qreal opacity = 1;
    // Opacities multiply down the tree, so one fully transparent ancestor hides the item.
    for (const QQuickItem *item = this; item; item = item->parentItem()) {
        opacity *= item->opacity();
        if (opacity <= 0)
            return false;
    }
    // In scene coordinates, as a bounding rectangle: a rotated item may count as seen when only a
    // corner of that rectangle shows. Other items lying on top are not considered either.
    QRectF area = mapRectToScene(QRectF(0, 0, width(), height()));
    for (const QQuickItem *item = parentItem(); item; item = item->parentItem()) {
        // Each clipping ancestor cuts the area down, so an item scrolled out of a clipped view
        // ends up with nothing left.
        if (item->clip())
            area &= item->mapRectToScene(item->clipRect());
    }
    area &= QRectF(0, 0, w->width(), w->height());
    return area.width() > 0 && area.height() > 0;
}

void QuorvelImage::updateSeen()
{
    if (!movie_)
        return;
    // Restarted on every look, whoever asks for it, so the window's frames wait a full interval
    // from the latest one.
    seenChecked_.start();
    const bool seen = canBeSeen();
    // After release() toldSeen_ is empty and equals neither true nor false, so the first answer
    // goes through to a new movie. After that only changes do.
    if (toldSeen_ == seen)
        return;
    toldSeen_ = seen;
    movie_->setViewSeen(this, seen);
}
