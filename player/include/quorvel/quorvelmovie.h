// SPDX-License-Identifier: MIT
#pragma once

/// \file quorvelmovie.h
/// QuorvelMovie, the playback object, one of the library's public classes.

#include <quorvel/quorvelglobal.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QByteArray;
class QIODevice;
class QNetworkAccessManager;
class QuorvelClock;

/**
 * @brief An animated GIF's playback: loading, state, timing, frames and signals.
 *
 * QuorvelMovie is Quorvel's counterpart of QMovie, with the same names for the
 * same meanings. It decodes frames only as they are shown, times them against
 * absolute deadlines (no drift, also at other speeds) and holds no timer while
 * it is not running. It paints nothing: the Quorvel view shows one, and a
 * program may use one on its own, painting currentImage() wherever it likes
 * (an icon, an item delegate) when frameChanged() or updated() says so.
 *
 * A load shows frame 0, stopped (NotRunning). start() plays the animation
 * with the file's delays and loop count. Damage found in a file is never
 * fatal once frame 0 could be shown: the animation ends at the damaged frame,
 * on every play, and damaged() says why.
 *
 * <b>Threads</b> (the library's one rule; the view's docs and the README point
 * here): every member of QuorvelMovie, Quorvel and the clocks is called, and
 * every signal emitted, on the thread the object lives in, which must run an
 * event loop for the real clock's timer. A movie shown by a Quorvel view, and
 * currentPixmap() of any movie, belong to the GUI thread, as every widget and
 * QPixmap do; a movie without a view may live on another thread, one thread
 * per movie. The library's own threads (worker threads, and the engine's
 * threads for far jumps) never touch an object of the program. Inside,
 * a running movie composites the frame that follows on a worker thread,
 * ahead of its deadline, into a second canvas; the deadline only swaps the
 * two, so a large frame (256 Ki pixels or more) does not hold the caller's
 * thread; smaller ones are composited at their deadline, which costs less. No worker touches
 * an object of the program. setFileName(), the loads, stop() and the
 * destructor never wait for that frame; a jump waits for it only when a
 * worker has begun it. Far jumps and frames large enough to gain are
 * composited on several cores, with the same result as on one.
 */
class QUORVEL_EXPORT QuorvelMovie : public QObject {
    Q_OBJECT
    /// The file shown; writing it loads; see setFileName().
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    /// The playback state; see state().
    Q_PROPERTY(MovieState state READ state NOTIFY stateChanged)
    /// The frame shown; see currentFrameNumber().
    Q_PROPERTY(int currentFrameNumber READ currentFrameNumber NOTIFY frameChanged)
    /// The number of frames; see frameCount().
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    /// The animation's size in pixels; see frameSize().
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
    /// Speed in percent; see speed().
    Q_PROPERTY(int speed READ speed WRITE setSpeed NOTIFY speedChanged)
    /// How many times the animation repeats; see loopCount().
    Q_PROPERTY(int loopCount READ loopCount WRITE setLoopCount RESET resetLoopCount NOTIFY
            loopCountChanged)
    /// The current frame's delay; see nextFrameDelay().
    Q_PROPERTY(int nextFrameDelay READ nextFrameDelay NOTIFY nextFrameDelayChanged)
    /// Whether local files are copied into memory; see preload().
    Q_PROPERTY(bool preload READ preload WRITE setPreload NOTIFY preloadChanged)
    /// The memory the movie may use; see memoryLimit().
    Q_PROPERTY(qint64 memoryLimit READ memoryLimit WRITE setMemoryLimit NOTIFY memoryLimitChanged)
    /// Why the last load failed; see lastError().
    Q_PROPERTY(LoadError lastError READ lastError NOTIFY lastErrorChanged)
    /// The reason of the last failed load; see lastErrorString().
    Q_PROPERTY(QString lastErrorString READ lastErrorString NOTIFY lastErrorChanged)
    /// The size frames are scaled to; see scaledSize().
    Q_PROPERTY(QSize scaledSize READ scaledSize WRITE setScaledSize NOTIFY scaledSizeChanged)
    /// A colour kept for the program; see backgroundColor().
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY
            backgroundColorChanged)
    /// Whether every frame gets a key frame; see cacheMode().
    Q_PROPERTY(CacheMode cacheMode READ cacheMode WRITE setCacheMode NOTIFY cacheModeChanged)
    /// The URL of a setSource() load; see source().
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    /// Where the data stands; see status().
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    /// The bytes fetched so far; see bytesReceived().
    Q_PROPERTY(qint64 bytesReceived READ bytesReceived NOTIFY progressChanged)
    /// The length announced for the fetch; see bytesTotal().
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal NOTIFY progressChanged)
    /// How long a fetch may deliver nothing; see stallTimeout().
    Q_PROPERTY(int stallTimeout READ stallTimeout WRITE setStallTimeout NOTIFY stallTimeoutChanged)

public:
    /// The playback states, as QMovie has them.
    enum MovieState {
        NotRunning, ///< Stopped: just loaded, stop() called, or the animation has ended.
        Paused, ///< Paused by setPaused(true): the frame stays, with the rest of its delay.
        Running ///< Playing: frames change as their delays end.
    };
    Q_ENUM(MovieState)

    /// Why a load failed.
    enum class LoadError {
        None, ///< The last load succeeded, or nothing was loaded yet.
        FileNotFound, ///< The path names nothing.
        AccessDenied, ///< Permissions forbid reading the file.
        NotRegularFile, ///< A directory, FIFO, device or socket.
        ReadFailed, ///< An I/O error, or a device that could not be read to its end.
        FileTooLarge, ///< The data is larger than the file-size limit allows.
        NotGif, ///< Empty, too short for a header, or not a GIF signature.
        NoImageData, ///< The file holds no frame that can be shown.
        ImageTooLarge, ///< The canvas is larger than the engine allows.
        OutOfMemory, ///< Showing it would pass the memory limit, or memory ran out.
        NameTooLong, ///< The path, or a part of it, is longer than the system takes.
        SymlinkLoop, ///< Too many symbolic links while following the path.
    };
    Q_ENUM(LoadError)

    /// How many key frames are kept for jumps, as QMovie's cache modes.
    enum CacheMode {
        CacheNone, ///< A few, evenly spaced, from the first far jump on (the default).
        CacheAll ///< One for every frame, within memoryLimit(): every jump is a copy.
    };
    Q_ENUM(CacheMode)
    /// Where the data of the animation stands.
    enum Status {
        Null, ///< Nothing loaded or being loaded.
        Loading, ///< The data is arriving (setSource() with a network URL).
        Ready, ///< Loaded: the data is all there.
        Error ///< The last load failed; lastError() says why.
    };
    Q_ENUM(Status)

    /// The memory limit a new movie starts with: 512 MiB.
    static constexpr qint64 kDefaultMemoryLimit = qint64(512) * 1024 * 1024;
    /// The stallTimeout() of a new movie: 30 seconds.
    static constexpr int kDefaultStallTimeout = 30000;

    /// Makes an empty movie (nothing loaded, NotRunning).
    explicit QuorvelMovie(QObject *parent = nullptr);
    /// Makes a movie and loads fileName into it (see setFileName()).
    explicit QuorvelMovie(const QString &fileName, QObject *parent = nullptr);
    /**
     * @brief QMovie's form: loads fileName when format is empty or "gif".
     *
     * Any other format leaves the movie empty (isValid() false, lastError() NotGif).
     */
    QuorvelMovie(const QString &fileName, const QByteArray &format, QObject *parent = nullptr);
    /// Makes a movie and loads device into it (see setDevice()).
    explicit QuorvelMovie(QIODevice *device, QObject *parent = nullptr);
    /// QMovie's form: loads device when format is empty or "gif", as the fileName form.
    QuorvelMovie(QIODevice *device, const QByteArray &format, QObject *parent = nullptr);
    ~QuorvelMovie() override;

    /**
     * @brief The one movie of fileName that every caller shares, running.
     *
     * For a program that shows one animation many times (emotes in a chat,
     * stickers in a list): the file is decoded once, and every copy shows the
     * same frame at the same time. The movie is made, loaded and started by
     * the first call for a file (the same absolute path) while no earlier one
     * is held, with setPauseWhenUnseen() on, and deleted when the last
     * shared_ptr to it goes. Views show it with Quorvel::setMovie(); a
     * delegate paints its currentPixmap(). Calls made on the GUI thread only.
     * Settings a caller changes (speed, paused, scaledSize) apply to every
     * copy.
     */
    static std::shared_ptr<QuorvelMovie> shared(const QString &fileName);

    /**
     * @brief Loads the animation at fileName, replacing the current one.
     *
     * Takes a local path, a Qt resource (":/anim.gif" or "qrc:/anim.gif"), a
     * "file:" URL, or anything else QFile opens. Local files are read as
     * frames are shown, or copied into memory at once with preload(); FIFOs,
     * devices and directories are refused before any read. On success shows
     * frame 0, NotRunning, and returns true. On failure the movie is empty,
     * error() is emitted, lastError() and lastErrorString() say why, and it
     * returns false. Writing the fileName property does the same.
     */
    bool setFileName(const QString &fileName);
    /// The name given to the last setFileName(); empty after load() and loadData().
    QString fileName() const;

    /**
     * @brief Loads the animation device delivers, from its current position.
     *
     * When the device holds all of it already (a file, a buffer holding a
     * whole GIF, a finished reply), the load is done on return, as with
     * setFileName(). Otherwise it returns true with status() Loading and
     * reads the device as it delivers (readyRead, readChannelFinished), never
     * waiting. Frame 0 is shown (frameChanged()) as soon as its data has
     * all arrived (isValid() is then true; start() before that is remembered
     * for then). Each later frame counts once its data has arrived:
     * frameCount() grows frame by frame, jumpToFrame() reaches the frames
     * counted, and a running movie plays each as it comes; one whose data
     * has not arrived is waited for, the frame before it staying on show.
     * The animation is complete once its trailer has arrived or the device
     * ends (status() Ready), even when the device is closed or deleted later.
     * A device that fails, is closed or deleted
     * before the trailer, or delivers nothing for stallTimeout(), leaves what
     * arrived loaded as a truncated file is, with ReadFailed ("the data could
     * not be read to its end") and status() Error. What is read counts
     * against the file-size limit (1 GiB) and memoryLimit(), so an endless
     * device fails with FileTooLarge. The device is not owned. An unopened
     * QFile naming anything but a regular file is refused as setFileName()
     * refuses it, without opening it (a FIFO never blocks); other unopened
     * devices are opened read-only, and closed again once read.
     */
    bool load(QIODevice *device);
    /**
     * @brief QMovie's name for load(QIODevice *): loads device and remembers it for device().
     */
    void setDevice(QIODevice *device);
    /// The device given to the last setDevice() or load(QIODevice *); nullptr after other loads,
    /// or once the device is deleted. The movie reads it only while loading.
    QIODevice *device() const;
    /**
     * @brief Loads the animation held in data, sharing its memory.
     *
     * No copy is made: the movie keeps a reference to the array's data, so
     * changing the caller's array later detaches it and does not affect the
     * movie. Otherwise as setFileName().
     */
    bool loadData(const QByteArray &data);
    /**
     * @brief Loads the animation at url, replacing the current one.
     *
     * Local files ("file:" URLs) and Qt resources ("qrc:") load at once, as
     * setFileName() does. Other URLs (http, https) are fetched through
     * networkAccessManager(), or through one the movie's thread shares, with
     * redirects followed as Qt's default policy allows: status() is Loading,
     * progressChanged() reports the bytes as they arrive, and frames are
     * shown and played as they arrive, as load(QIODevice *) shows them. When
     * the data is all there the animation is complete (status() Ready,
     * NotRunning unless start() was called meanwhile). A fetch that fails, stalls for
     * stallTimeout(), or answers with an HTTP error status fails with
     * ReadFailed (status() Error); lastErrorString() names the HTTP status
     * with its code ("HTTP 404 Not Found") or the network's error. An empty
     * URL unloads the movie (status() Null). Returns false when the load
     * failed at once, true otherwise.
     */
    bool setSource(const QUrl &url);
    /// The URL last given to setSource(); empty after the other loads.
    QUrl source() const;
    /// Where the data of the animation stands.
    Status status() const;
    /// The bytes of the data received so far by the fetch in progress or last finished.
    qint64 bytesReceived() const;
    /// The length the server announced, -1 when it announced none.
    qint64 bytesTotal() const;
    /**
     * @brief The manager that fetches network URLs; not owned.
     *
     * nullptr (the default) selects one the movie's thread shares, made on
     * first use. It applies from the next setSource() on.
     */
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    /// The manager set by setNetworkAccessManager(), or nullptr.
    QNetworkAccessManager *networkAccessManager() const;
    /// How long, in milliseconds, a fetch may deliver nothing before it fails.
    int stallTimeout() const;
    /// Sets stallTimeout() (at least 1 ms), also for the fetch in progress.
    void setStallTimeout(int milliseconds);

    /// True while an animation is loaded (its frame 0 could be shown).
    bool isValid() const;
    /// The playback state.
    MovieState state() const;

    /// The frame shown, from 0; -1 with nothing loaded.
    int currentFrameNumber() const;
    /**
     * @brief The number of frames, 0 with nothing loaded.
     *
     * Known from the load on, except while the data still arrives
     * (status() Loading): then it counts the frames whose data has all
     * arrived, and grows with frameCountChanged() as each does. Decoding can
     * make it smaller, when it finds a frame damaged: frames after a damaged
     * one are not shown.
     */
    int frameCount() const;
    /// The animation's size in pixels (its canvas); empty with nothing loaded.
    QSize frameSize() const;

    /**
     * @brief A copy of the frame shown now.
     *
     * A deep copy of the canvas (ARGB32 premultiplied), independent of the
     * movie. Its device pixel ratio is the one of the screen of the Quorvel
     * view showing the movie (1 for a movie without a view), so that drawing
     * it at a point covers one device pixel per pixel. Null with nothing loaded.
     */
    QImage currentImage() const;
    /**
     * @brief The frame shown, as a pixmap, scaled to scaledSize() when one is set.
     *
     * Made once per frame shown and then shared by every caller (a cheap
     * copy); null with nothing loaded. Like every QPixmap, only on the GUI thread.
     */
    QPixmap currentPixmap() const;
    /// The rectangle of currentPixmap(), at (0, 0): the scaled size, or frameSize().
    QRect frameRect() const;
    /// The size currentPixmap() is scaled to; invalid (the default) for frameSize().
    QSize scaledSize() const;
    /**
     * @brief Sets scaledSize(); an invalid size goes back to frameSize().
     *
     * Each frame is scaled once (smoothly) when currentPixmap() first asks
     * for it. currentImage() stays the canvas as it is. Emits resized().
     */
    void setScaledSize(const QSize &size);
    /**
     * @brief A colour kept for the program, as QMovie's backgroundColor.
     *
     * The movie only keeps and returns it: transparent pixels stay
     * transparent in currentImage() and currentPixmap(), as in QMovie 6.4.
     * Invalid by default.
     */
    QColor backgroundColor() const;
    /// Sets backgroundColor().
    void setBackgroundColor(const QColor &color);
    /// How many key frames are kept; CacheNone by default.
    CacheMode cacheMode() const;
    /**
     * @brief Sets cacheMode(); applies from the next load.
     *
     * CacheAll keeps a key frame of every frame as it is composited, within
     * memoryLimit() (what passes it is spaced out as with CacheNone).
     */
    void setCacheMode(CacheMode mode);
    /// Whether frames of every size are composited ahead; see setCompositeAhead().
    bool compositeAhead() const;
    /**
     * @brief Composites frames of every size ahead on a worker thread.
     *
     * Off (the default): frames of 256 Ki pixels or more are composited
     * ahead, smaller ones at their deadline on the movie's thread, which
     * costs the process less (the canvas does not move between cores). On:
     * every frame, where the memory limit leaves room for the second canvas,
     * so that the movie's thread mostly swaps canvases; for a thread
     * that has other work to do at every frame (Qt Quick's GUI thread:
     * QuorvelImage turns it on). Applies from the next load.
     */
    void setCompositeAhead(bool on);
    /// Whether a running movie no one looks at stops its timer; see setPauseWhenUnseen().
    bool pauseWhenUnseen() const;
    /**
     * @brief Stops the timer of a running movie that no one looks at.
     *
     * Off by default: a movie used alone runs as QMovie does, so a program
     * that listens only to finished() still gets it. On, a running movie
     * that is not shown by a view and whose currentImage() or
     * currentPixmap() nobody called for 1 s (of its clock) holds no timer and
     * decodes nothing, until one of them is called again (start() also
     * gives it 1 s). It stays Running meanwhile; asked again, it shows the
     * frame it stopped at for that frame's whole delay, then plays on
     * (frames are not skipped to catch up). A movie shown by views follows
     * them instead: it stops while none of them can be seen.
     */
    void setPauseWhenUnseen(bool on);
    /// The current frame's delay at the current speed, in milliseconds; 0 with nothing loaded.
    int nextFrameDelay() const;
    /**
     * @brief Says whether a view of the program's own can see this movie's frames.
     *
     * For views other than Quorvel, which tells the movie by itself: a Qt
     * Quick item, a delegate painting currentImage(). view is the view's key
     * (any address it owns). Once views have said so, a running movie holds
     * no timer while none of them can be seen, as with Quorvel views, and
     * pauseWhenUnseen() no longer applies. Call removeView() when the view
     * stops showing the movie.
     */
    void setViewSeen(const void *view, bool seen);
    /// Forgets a view given to setViewSeen().
    void removeView(const void *view);

    /// Speed in percent of the file's own: 100 is as stored, 200 twice as fast.
    int speed() const;
    /**
     * @brief How many times the animation repeats after its first play.
     *
     * As QMovie has it: -1 forever, 0 one play, n plays n + 1 times. The file's
     * value unless setLoopCount() was called; with nothing loaded 0.
     */
    int loopCount() const;
    /**
     * @brief Overrides the file's loop count, for this and later loads.
     *
     * Values below -1 mean forever. A play already past the new count ends at
     * the end of the current pass.
     */
    void setLoopCount(int loopCount);
    /// Goes back to the loop count stored in the file.
    void resetLoopCount();

    /**
     * @brief Whether setFileName() copies a local file into memory at once.
     *
     * False (the default): the file stays open and frames are read from it as
     * they are shown. True: later changes to the file do not matter. Applies
     * from the next load.
     */
    bool preload() const;
    /// Sets preload().
    void setPreload(bool preload);

    /**
     * @brief The memory this movie may use for an animation, in bytes.
     *
     * It bounds the engine's budget (canvas, frame index, decoding buffers)
     * together with the second canvas that frames are composited into ahead
     * (left out, and frames composited where they are shown, when it does
     * not fit or the canvas is under 256 Ki pixels) and the key frames kept
     * for jumps (at most max(8 canvases, 64 MiB) within it). A file that
     * would need more fails with OutOfMemory, or ends early, at the frame
     * where its frame index would pass it. The data of a file copied into
     * memory is bounded apart, by the engine's file-size limit (1 GiB).
     */
    qint64 memoryLimit() const;
    /**
     * @brief Sets memoryLimit(); 0 or less restores kDefaultMemoryLimit.
     *
     * Applies from the next load; key frames beyond the new limit are dropped at once.
     */
    void setMemoryLimit(qint64 bytes);

    /// Why the last load failed; LoadError::None after a successful one.
    LoadError lastError() const;
    /// lastError() as a short translated text ("file not found"); empty after a success.
    QString lastErrorString() const;
    /// Damage found in the loaded file, by the scan at load and by decoding the
    /// frames shown so far, in the engine's English ("truncated at frame 12").
    Q_INVOKABLE QStringList warnings() const;

    /**
     * @brief Shows frame frameNumber at once, frame-accurate.
     *
     * Decodes from the nearest key frame (kept while frames were composited
     * anyway) or from the frame shown, never from frame 0 every time. Keeps
     * the state; a running movie shows the frame for its whole delay from now.
     * Returns false for a frame that does not exist (or has not arrived
     * yet: see frameCount()). When decoding finds a
     * damaged frame on the way, the movie stops there (NotRunning, showing
     * it), frameCount() shrinks to end at it, damaged() is emitted, and it
     * returns false.
     */
    Q_INVOKABLE bool jumpToFrame(int frameNumber);
    /**
     * @brief Shows the frame after the current one; from the last, frame 0.
     *
     * Returns false with nothing loaded, or when the current frame is damaged
     * (the animation ends there); otherwise as jumpToFrame().
     */
    Q_INVOKABLE bool jumpToNextFrame();

    /**
     * @brief The clock that times frames; not owned, must outlive its use here.
     *
     * nullptr selects the real clock (a precise timer on monotonic time).
     * QuorvelManualClock steps time without sleeping, for tests.
     */
    void setClock(QuorvelClock *clock);

public Q_SLOTS:
    /**
     * @brief Starts, as QMovie::start() does.
     *
     * NotRunning: plays from frame 0 (or from the frame a jump chose since the
     * movie stopped), and emits frameChanged() for that frame even when it
     * was shown already. Paused: resumes, as setPaused(false). Running:
     * nothing. The play ends as QMovie's does: the last frame is shown for
     * its delay, then stateChanged(NotRunning) and finished() (a
     * single-frame animation too).
     *
     * A movie that falls behind (a speed above what decoding keeps up with,
     * a busy thread) composites the frames due for at most a few
     * milliseconds a deadline, shows the newest of them and times the next
     * from then: it runs as fast as it can and never holds up the thread.
     */
    void start();
    /// Stops at the frame shown (NotRunning); the next start() begins at frame 0.
    void stop();
    /**
     * @brief Pauses, or resumes a paused movie.
     *
     * A pause keeps the frame and the rest of its delay, which runs on when
     * resumed. setPaused(false) on a movie that is not running starts it, as
     * in QMovie; setPaused(true) on one that is not running does nothing.
     */
    void setPaused(bool paused);
    /// Sets speed(), clamped to 1 to 10000 percent; the frame shown keeps its progress.
    void setSpeed(int percent);

Q_SIGNALS:
    /// A play began (from start(), or Quorvel::Play()).
    void started();
    /// The state changed.
    void stateChanged(QuorvelMovie::MovieState state);
    /// A frame was shown: after a load, as playback goes on (also when a loop
    /// comes back to the same frame), and after a jump. Frames composited
    /// while catching up but never shown are not announced.
    void frameChanged(int frameNumber);
    /// The part of the canvas that changed since the frame shown before, in the canvas's pixels.
    void updated(const QRect &rect);
    /// frameRect()'s size changed (a load, or setScaledSize()).
    void resized(const QSize &size);
    /// scaledSize() changed.
    void scaledSizeChanged(const QSize &size);
    /// backgroundColor() changed.
    void backgroundColorChanged(const QColor &color);
    /// cacheMode() changed.
    void cacheModeChanged(QuorvelMovie::CacheMode mode);
    /// The animation ended: the delay of the last frame of the last play, or of a damaged frame,
    /// is over.
    void finished();
    /// A load failed; lastError() is the same.
    void error(QuorvelMovie::LoadError error);
    /// Playback reached a damaged frame, where the animation ends; text says what is wrong.
    void damaged(const QString &text);
    /// frameCount() changed (a load, a frame's data arrived, or damage found).
    void frameCountChanged(int frameCount);
    /// frameSize() changed (a load).
    void frameSizeChanged(const QSize &size);
    /// fileName() changed.
    void fileNameChanged(const QString &fileName);
    /// speed() changed.
    void speedChanged(int percent);
    /// loopCount() changed.
    void loopCountChanged(int loopCount);
    /// nextFrameDelay() changed.
    void nextFrameDelayChanged(int milliseconds);
    /// preload() changed.
    void preloadChanged(bool preload);
    /// memoryLimit() changed.
    void memoryLimitChanged(qint64 bytes);
    /// lastError() or lastErrorString() changed.
    void lastErrorChanged(QuorvelMovie::LoadError error);
    /// source() changed.
    void sourceChanged(const QUrl &url);
    /// status() changed.
    void statusChanged(QuorvelMovie::Status status);
    /// More of the data arrived, or its announced length became known.
    void progressChanged(qint64 bytesReceived, qint64 bytesTotal);
    /// stallTimeout() changed.
    void stallTimeoutChanged(int milliseconds);

private:
    friend class Quorvel;
    class Private;
    std::unique_ptr<Private> const d;
};
