// SPDX-License-Identifier: MIT
#pragma once

/// \file quorvel.h
/// The Quorvel view widget, one of the library's public classes.

#include <quorvel/quorvelglobal.h>
#include <quorvel/quorvelmovie.h>

#include <QFrame>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class QByteArray;
class QIODevice;
class QuorvelClock;

/**
 * @brief An animated GIF player view.
 *
 * LoadFile shows frame 0, stopped; Play runs the animation from frame 0 with
 * the file's delays and loop count, drawn 1:1 in device pixels at the top
 * left corner over the window's colour. The host sizes and places the view,
 * or a layout does from sizeHint(); PixelWidth x PixelHeight is the
 * animation's size in device pixels (25 x 25 with nothing loaded, the size of
 * the view's own "nothing to show" mark).
 *
 * The playback itself lives in a QuorvelMovie, movie(), which the view owns
 * and shows; the view forwards its API, with QMovie's names. While the view
 * cannot be seen (hidden, in a hidden tab, scrolled wholly out of its scroll
 * area's viewport or otherwise outside an ancestor, its window minimized,
 * unmapped or reported unexposed) a running animation holds no timer; seen
 * again, it shows the frame it stopped at for that frame's whole delay, then
 * plays on (frames are not skipped to catch up). A window covered by other
 * windows still counts as seen where the platform reports it exposed, as Qt's
 * X11 backend does, and so does a view covered by its sibling widgets.
 *
 * One of the library's public classes, with QuorvelMovie, QuorvelClock and
 * QuorvelManualClock; for threads see QuorvelMovie (a widget: the GUI thread).
 */
class QUORVEL_EXPORT Quorvel : public QFrame {
    Q_OBJECT
    /// Whether LoadFile() reads the whole file first; see setPreloadSwitch().
    Q_PROPERTY(
        bool PreloadSwitch READ preloadSwitch WRITE setPreloadSwitch NOTIFY preloadSwitchChanged)
    /// The animation's width in device pixels; see pixelWidth().
    Q_PROPERTY(qint32 PixelWidth READ pixelWidth NOTIFY pixelWidthChanged)
    /// The animation's height in device pixels; see pixelHeight().
    Q_PROPERTY(qint32 PixelHeight READ pixelHeight NOTIFY pixelHeightChanged)
    /// The frame shown; see currentFrame().
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY frameChanged)
    /// Whether the animation runs; see isPlaying().
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    /// The file shown; writing it loads, as LoadFile() (for a view promoted in a Designer form).
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    /// The playback state; see state().
    Q_PROPERTY(QuorvelMovie::MovieState state READ state NOTIFY stateChanged)
    /// The number of frames; see frameCount().
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    /// Speed in percent; see speed().
    Q_PROPERTY(int speed READ speed WRITE setSpeed NOTIFY speedChanged)
    /// How many times the animation repeats; see loopCount().
    Q_PROPERTY(int loopCount READ loopCount WRITE setLoopCount RESET resetLoopCount NOTIFY
            loopCountChanged)
    /// The size the animation is drawn at; see scaledSize().
    Q_PROPERTY(QSize scaledSize READ scaledSize WRITE setScaledSize NOTIFY scaledSizeChanged)
    /// Where the animation sits in a larger view; see alignment().
    Q_PROPERTY(Qt::Alignment alignment READ alignment WRITE setAlignment NOTIFY alignmentChanged)
    /// Whether the animation fills the view; see hasScaledContents().
    Q_PROPERTY(bool scaledContents READ hasScaledContents WRITE setScaledContents NOTIFY
            scaledContentsChanged)
    /// Device or logical pixels when nothing scales; see sizeMode().
    Q_PROPERTY(SizeMode sizeMode READ sizeMode WRITE setSizeMode NOTIFY sizeModeChanged)

public:
    /// Why a load failed (the same type as QuorvelMovie::LoadError).
    using LoadError = QuorvelMovie::LoadError;

    /// What one pixel of the animation covers when nothing scales it.
    enum SizeMode {
        DevicePixels, ///< One device pixel (the default): crisp at any screen ratio.
        LogicalPixels ///< One logical pixel, as QLabel shows it: the same size as the interface.
    };
    Q_ENUM(SizeMode)

    /// Width and height reported while nothing is loaded.
    static constexpr qint32 kEmptySize = 25;

    /// Makes an empty view.
    explicit Quorvel(QWidget *parent = nullptr);
    ~Quorvel() override;

    /// The playback object this view shows: its own (owned by the view), or the one given to
    /// setMovie().
    QuorvelMovie *movie() const;
    /**
     * @brief Shows movie instead of the view's own, as QLabel::setMovie(); not owned.
     *
     * Several views may show one movie: its state is shared, so a pause or
     * a jump through one view affects every view showing it, and its
     * currentImage() carries a device pixel ratio of 1 unless every view
     * agrees. LoadFile(), setFileName(), load() and loadData() load into the
     * view's own movie and show it again; nullptr, or deleting the movie,
     * goes back to the own one.
     */
    void setMovie(QuorvelMovie *movie);

    /**
     * @brief Whether LoadFile copies the whole file into memory.
     *
     * True: LoadFile copies the whole file into memory, so later changes to
     * the file do not matter. False (the default): the file stays open and
     * frames are read from it as they are shown.
     */
    bool preloadSwitch() const;
    /// Sets preloadSwitch(); applies from the next load.
    void setPreloadSwitch(bool on);

    /**
     * @brief Replaces the current animation with the file at path and shows its frame 0, stopped.
     *
     * Takes what QuorvelMovie::setFileName() takes (local files, Qt resources
     * such as ":/anim.gif" or "qrc:/anim.gif"). On failure the view is left
     * empty, showing a "cannot show" mark with a tooltip naming the file and
     * the reason; returns false and sets lastError() and lastErrorString().
     */
    Q_INVOKABLE bool LoadFile(const QString &path);
    /// The same as LoadFile(); the fileName property's setter.
    bool setFileName(const QString &path);
    /// See QuorvelMovie::fileName().
    QString fileName() const;
    /// See QuorvelMovie::load(); a failure shows the "cannot show" mark, as LoadFile().
    bool load(QIODevice *device);
    /// See QuorvelMovie::loadData(); a failure shows the "cannot show" mark, as LoadFile().
    bool loadData(const QByteArray &bytes);

    /// The animation's width in device pixels, never scaled; 25 with nothing loaded.
    qint32 pixelWidth() const;
    /// The animation's height in device pixels, never scaled; 25 with nothing loaded.
    qint32 pixelHeight() const;

    /**
     * @brief Starts the loaded animation from frame 0 (restarts it when it runs).
     *
     * With nothing loaded does nothing and returns true. Returns false when
     * frame 0 cannot be read again (a streamed file that changed on disk).
     */
    Q_INVOKABLE bool Play();

    /**
     * @brief True from Play() until stop(), a pause, a new load, or the end.
     *
     * The end is the last frame of the last loop, or a damaged frame. Stays
     * true while the view is hidden (it then waits without a timer and
     * resumes from the same frame when shown).
     */
    bool isPlaying() const;
    /// See QuorvelMovie::state().
    QuorvelMovie::MovieState state() const;
    /// See QuorvelMovie::currentFrameNumber().
    int currentFrame() const;
    /// See QuorvelMovie::frameCount().
    int frameCount() const;
    /// See QuorvelMovie::currentImage().
    QImage currentImage() const;

    /// See QuorvelMovie::lastError().
    LoadError lastError() const;
    /// See QuorvelMovie::lastErrorString().
    QString lastErrorString() const;
    /// See QuorvelMovie::warnings().
    QStringList warnings() const;

    /// See QuorvelMovie::speed().
    int speed() const;
    /// See QuorvelMovie::loopCount().
    int loopCount() const;
    /// See QuorvelMovie::setLoopCount().
    void setLoopCount(int loopCount);
    /// See QuorvelMovie::resetLoopCount().
    void resetLoopCount();

    /// See QuorvelMovie::jumpToFrame().
    Q_INVOKABLE bool jumpToFrame(int frameNumber);
    /// See QuorvelMovie::jumpToNextFrame().
    Q_INVOKABLE bool jumpToNextFrame();

    /**
     * @brief The size the animation is drawn at, in logical pixels; invalid for 1:1.
     *
     * By default (an invalid size) each pixel of the animation covers one
     * device pixel. A valid size scales it: nearest-neighbour when the size
     * in device pixels is a whole multiple of the animation's (crisp pixel
     * art), smooth otherwise.
     */
    QSize scaledSize() const;
    /// Sets scaledSize(); an invalid size goes back to 1:1 device pixels.
    void setScaledSize(const QSize &size);
    /// Where the animation sits in a larger view; top left by default.
    Qt::Alignment alignment() const;
    /// Sets alignment().
    void setAlignment(Qt::Alignment alignment);

    /// Whether the animation is scaled to fill contentsRect(), as QLabel::hasScaledContents().
    bool hasScaledContents() const;
    /// Sets hasScaledContents(); false by default.
    void setScaledContents(bool on);
    /// What a pixel of the animation covers when nothing scales it; DevicePixels by default.
    SizeMode sizeMode() const;
    /// Sets sizeMode().
    void setSizeMode(SizeMode mode);

    /**
     * @brief The animation's size in logical pixels, rounded up, with the frame and margins.
     *
     * The size it is drawn at, in this order: scaledSize(), the movie's
     * QuorvelMovie::scaledSize(), the frame in logical pixels with
     * LogicalPixels, else PixelWidth x PixelHeight divided by the device
     * pixel ratio. With hasScaledContents() the animation follows the view's
     * size instead; the hint stays the same.
     */
    QSize sizeHint() const override;
    /**
     * @brief sizeHint(), as QLabel's with a movie (also with hasScaledContents()).
     *
     * A hint for layouts only: the view never sets a minimum size, so
     * setGeometry() still gives it any size.
     */
    QSize minimumSizeHint() const override;

    /// See QuorvelMovie::setClock().
    void setClock(QuorvelClock *clock);

public Q_SLOTS:
    /// See QuorvelMovie::start().
    void start();
    /// See QuorvelMovie::stop().
    void stop();
    /// See QuorvelMovie::setPaused().
    void setPaused(bool paused);
    /// See QuorvelMovie::setSpeed().
    void setSpeed(int percent);

Q_SIGNALS:
    /// See QuorvelMovie::frameChanged().
    void frameChanged(int frame);
    /// isPlaying() changed.
    void playingChanged(bool playing);
    /// See QuorvelMovie::finished().
    void finished();
    /// See QuorvelMovie::started().
    void started();
    /// See QuorvelMovie::stateChanged().
    void stateChanged(QuorvelMovie::MovieState state);
    /// See QuorvelMovie::frameCountChanged().
    void frameCountChanged(int frameCount);
    /// See QuorvelMovie::fileNameChanged().
    void fileNameChanged(const QString &fileName);
    /// See QuorvelMovie::error().
    void error(QuorvelMovie::LoadError error);
    /// See QuorvelMovie::damaged().
    void damaged(const QString &text);
    /// See QuorvelMovie::speedChanged().
    void speedChanged(int percent);
    /// See QuorvelMovie::loopCountChanged().
    void loopCountChanged(int loopCount);
    /// preloadSwitch() changed.
    void preloadSwitchChanged(bool on);
    /// PixelWidth changed (a load).
    void pixelWidthChanged(qint32 width);
    /// PixelHeight changed (a load).
    void pixelHeightChanged(qint32 height);
    /// scaledSize() changed.
    void scaledSizeChanged(const QSize &size);
    /// alignment() changed.
    void alignmentChanged(Qt::Alignment alignment);
    /// hasScaledContents() changed.
    void scaledContentsChanged(bool on);
    /// sizeMode() changed.
    void sizeModeChanged(Quorvel::SizeMode mode);

protected:
    /// Paints the frame (frameStyle()), then the frame shown, or the "cannot show" mark after a
    /// failed load, inside contentsRect().
    void paintEvent(QPaintEvent *event) override;
    /// Lets a running animation time its frames again.
    void showEvent(QShowEvent *event) override;
    /// Drops the timer of a running animation.
    void hideEvent(QHideEvent *event) override;
    /// Follows the window's exposure, state and screen.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class QuorvelAccessible;
    class Private;
    std::unique_ptr<Private> const d;
};
