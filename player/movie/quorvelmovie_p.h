// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/gifdecoder.h"
#include "movie/devicefeed.h"
#include "movie/frameprefetch.h"
#include "movie/keyframecollector.h"
#include "movie/keyframes.h"
#include "movie/memoryplan.h"
#include "movie/moviesource.h"
#include "movie/revocablesource.h"
#include "movie/timerclock.h"
#include <quorvel/quorvelmovie.h>

#include <QColor>
#include <QIODevice>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
#include <optional>

// The playback object's state. Quorvel, the view, reaches it for what only
// a view has: whether its frames can be seen, its screen's pixel ratio, the
// canvas to paint, and Play's restart.
// One per movie, its members grouped by what they are for, not by size:
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
class Q_DECL_HIDDEN QuorvelMovie::Private {
public:
    explicit Private(QuorvelMovie *owner);

    // --- for the view ---
    // False while no one can see the frames (the view hidden or out of its
    // viewport, its window minimized or unexposed): a running movie then holds no timer and, seen
    // again, shows the current frame for its whole delay.
    // Each view showing the movie says so for itself (viewer: the view's
    // own key); the movie is seen when one of them sees it, or when no view
    // shows it, and its images carry the views' ratio when they all agree, else 1.
    void setSeen(const void *viewer, bool seen);
    void setDevicePixelRatio(const void *viewer, qreal ratio);
    void removeViewer(const void *viewer);
    const QImage &canvasImage() const;
    // Whether every pixel of the canvas shown is opaque (see noteOpaqueFrames),
    // so that a view may copy it instead of blending it.
    bool canvasOpaque() const { return opaqueFrames && current >= 0 && !currentDamaged; }
    // Plays from frame 0 (restarts a running movie). False when frame 0
    // cannot be read again.
    bool play();

    // --- loading ---
    // from: the device read, for device().
    bool load(MovieSource::Opened opened, const QString &name, QIODevice *from = nullptr);
    // Stops and forgets what was loaded, for a load of name from `from`;
    // false when a slot deleted the movie meanwhile.
    bool begin(const QString &name, QIODevice *from);
    // Makes an opened animation the movie's and shows its frame 0.
    bool show(std::unique_ptr<quorvel::core::GifDecoder> opening, RevocableSource *from);
    bool fail(const quorvel::core::ErrorInfo &info, bool deviceUnfinished = false);
    void unload();
    quorvel::core::Limits limits() const;
    MemoryPlan memoryPlan(const quorvel::core::GifDecoder &animation) const;
    // The canvases for a just opened animation (null when the first cannot
    // be made), with the views the decoder writes through.
    std::shared_ptr<Canvases> makeCanvases(const quorvel::core::GifDecoder &animation) const;
    std::uint64_t keyFrameBudget() const;
    int keyFrameSpacing() const;

    // --- fetching ---
    // Starts fetching a network URL; the load follows when it ends.
    void fetch(const QUrl &url);
    // load(QIODevice *): at once when the device holds it all, otherwise as
    // it delivers.
    bool loadDevice(QIODevice *device);
    void follow(DeviceFeed *made);
    void onFetchEnded();
    // Drops the fetch in progress, if any, without a word.
    void stopFetch();
    void setSourceUrl(const QUrl &url);
    void setStatus(Status next);
    void noteProgress();
    // More data arrived: the scan goes on, frame 0 is shown once it is all
    // there, and each later frame is played once its data is.
    void onArrived();
    // Scans on for about `bytes` of the data (all there is by default).
    void growDecoder(std::uint64_t bytes = ~std::uint64_t(0));
    // A large file's scan after frame 0, in steps on the event loop, each
    // short enough not to delay a frame or a paint.
    void queueScanStep(int afterMs);
    void scanStep();
    // What the scan added: frames, the loop count, the end of the animation.
    void afterScan();
    // Closes the device the feed read, when the load opened it.
    void endFeed();

    // --- frames ---
    // What composing a frame meant for playback.
    // Waiting: the next frame's data has not arrived yet.
    enum class Shown { Frame, LastOfAnimation, Nothing, Waiting };
    // The one place frames are produced: shows the decoder's next frame
    // (the one composited ahead on a worker, or one composited here onto
    // the shown canvas), records it and offers it as a key frame.
    quorvel::core::DecodeResult composeNext();
    void record(const quorvel::core::DecodeResult &result);
    std::optional<quorvel::core::DecodeResult> replayKept();
    bool replayable(std::size_t next) const;
    // Area of the shown canvas that changed: announced, and the pixmap made again.
    void canvasChanged(const QRect &area);
    void recordComposited(const quorvel::core::DecodeResult &result);
    // What the GUI thread reads of the decoder, copied while no worker has it.
    void noteDecoder();
    // Checks the frames known since the last call: whether every canvas the
    // animation shows is opaque.
    void noteOpaqueFrames();
    bool opaqueFrames = false;
    std::size_t opaqueChecked = 0; // frames checked for opaqueFrames

    // --- compositing ahead ---
    // While playing, the frame that follows is composited on a worker into
    // the spare canvas, and the deadline only swaps the canvases.
    void composeAhead();
    // Takes the decoder back from the worker, waiting for a frame it has
    // begun; what it composited stays in prefetched.
    void settle();
    quorvel::core::DecodeResult adoptPrefetched();
    // Forgets the frame composited ahead; the decoder must be put somewhere
    // else (rewind, key frame) before the next frame.
    void dropPrefetched();
    QImage &shownCanvas() { return canvases->images[shownIndex]; }
    static TaskRunner &workers() { return WorkerThreads::shared(); }
    // Frees the key frames let go of on a worker, where there is one: giving
    // a large canvas's worth of memory back to the system takes the GUI
    // thread about a millisecond.
    void releaseKeyFrames();
    void chargeBudget();
    // What the process's budget asks back: key frames, the collector, the
    // spare canvas (at once, or once the frame composited on it is shown).
    void giveBack();
    bool dropSpare();
    bool regrowSpare();
    static constexpr qint64 kSpareBackAfterNs = 1'000'000'000;
    bool spareToDrop = false; // the spare goes as soon as no frame is composited on it
    qint64 spareGivenBackNs = -1; // on the movie's clock; -1: none given back
    bool sharedMovie = false; // made by QuorvelMovie::shared(): charged whole
    // The first far jump starts collecting key frames over the whole file
    // on workers (where the bytes may be read from two threads and the plan
    // has room); takeCollected() keeps what came so far.
    void collectKeyFrames();
    void takeCollected();
    void stopCollecting();
    std::shared_ptr<KeyFrameCollector> collector;
    bool collected = false; // a collector went through the file since the key frames were reset
    quint64 collections = 0; // collectors started, to tell their calls apart
    CollectorWake *collectorWake = nullptr; // a child of q, made with the first collector
    std::uint64_t budgetId = 0; // in ProcessBudget::shared(), once it held anything there
    Shown judge(const quorvel::core::DecodeResult &result) const;
    Shown restart();
    Shown advance();
    bool seek(int target);
    bool goTo(int target);

    // --- timing ---
    qint64 frameDelayMediaNs() const;
    qint64 mediaToRealNs(qint64 mediaNs) const;
    qint64 realToMediaNs(qint64 realNs) const;
    qint64 deadlineNs() const;
    // What is left of the current frame's delay, in media time.
    qint64 mediaLeftNs() const;
    void startDelay(qint64 mediaNs);
    void updateTimer();
    bool nextReady(qint64 budgetLeftNs) const;
    void onDeadline();
    // Plays on from the frame shown once the frame waited for has arrived.
    void resumeWaiting();

    // --- the state machine ---
    // Sets the state, times or drops the timer to match, and emits
    // stateChanged; false when a slot deleted the movie meanwhile. Entering
    // NotRunning makes the next start() play from frame 0.
    bool enterState(MovieState next);

    // --- signals ---
    // What one call has to announce, emitted in order at its end.
    struct Pending {
        bool started = false;
        bool frame = false;
        QRect dirty;
        QString damage;
        std::optional<LoadError> error;
        bool finished = false;
    };
    void announce(const Pending &pending);
    void finishStep(Pending &pending, bool ended, qint64 now, bool farBehind);
    template <typename T> static bool changed(T &announced, const T &now);

    QuorvelMovie *const q;
    TimerClock realClock;
    QuorvelClock *clock = &realClock;

    // Settings, kept across loads.
    bool preload = false;
    QSize scaledSize;
    QColor backgroundColor;
    CacheMode cacheMode = CacheNone;
    qint64 memoryLimit = QuorvelMovie::kDefaultMemoryLimit;
    int speed = 100;
    std::optional<int> loopOverride;
    qreal devicePixelRatio = 1;
    bool seen = true;
    struct Viewer {
        bool seen = false;
        qreal ratio = 1;
    };
    std::map<const void *, Viewer> viewers;
    void viewersChanged();
    // setPauseWhenUnseen(): a Running movie with no view, not looked at for
    // kUnseenGraceNs, is dormant (no timer) until asked() again.
    static constexpr qint64 kUnseenGraceNs = 1'000'000'000;
    bool pauseWhenUnseen = false;
    bool compositeAhead = false; // setCompositeAhead(): smaller frames on a worker too
    std::uint64_t minPixelsAhead() const
    {
        return compositeAhead ? MemoryPlan::kMinPixelsAheadEager : MemoryPlan::kMinPixelsAhead;
    }
    bool dormant = false;
    qint64 lastAskedNs = 0;
    void asked();
    bool unwatched() const;

    // The animation.
    QString fileName;
    QPointer<QIODevice> device;
    QString deviceName; // the file's name when the device read was a QFile
    mutable QPixmap pixmap; // currentPixmap(), made when first asked for after a change
    mutable bool pixmapStale = true;
    QUrl sourceUrl;
    Status status = Null;
    // The fetch in progress: both owned, deleted later (their signals may be
    // on the stack).
    QPointer<QNetworkAccessManager> manager;
    QPointer<QNetworkReply> reply;
    QPointer<DeviceFeed> feed;
    QPointer<QIODevice> fedDevice; // what feed reads, when load(QIODevice *) gave it
    bool closeFedDevice = false; // opened by the load: closed again at the end
    bool loadingCut = false; // loading what arrived of data cut short: not Ready
    bool previewing = false; // loading frame 0 of data still arriving: the feed goes on
    bool startWhenLoaded = false; // start() or Play while Loading, before frame 0
    // The data's decoder until frame 0 has all arrived, and its source.
    std::unique_ptr<quorvel::core::GifDecoder> arriving;
    RevocableSource *arrivingSource = nullptr;
    bool scanning = false; // the decoder's scan goes on (as data arrives, or in steps)
    QTimer *scanTimer; // the next step of a large file's scan
    bool waitingForFrame = false; // Running: the next frame's data has not arrived
    int stallTimeoutMs = QuorvelMovie::kDefaultStallTimeout;
    qint64 bytesReceived = 0;
    qint64 bytesTotal = -1;
    // Shared with a worker compositing ahead (see FramePrefetch): the GUI
    // thread uses the decoder only after settle(), and writes only the
    // shown canvas, only after settle().
    std::shared_ptr<quorvel::core::GifDecoder> decoder;
    RevocableSource *source = nullptr; // the decoder's, cut off on unload() (with its siblings)
    std::shared_ptr<Canvases> canvases;
    int shownIndex = 0; // the canvas shown
    quorvel::core::Rect spareStale; // where the spare canvas differs from the shown one
    FramePrefetch prefetch;
    std::optional<FramePrefetch::Frame> prefetched;
    // The decoder as of the frame shown: frames known, the shown frame's
    // delay, warnings found so far. Frames composited ahead add theirs
    // only once they are shown.
    int knownFrames = 0;
    std::uint32_t currentDelayMs = 100;
    std::size_t warningsShown = 0;
    KeyFrames keyFrames;
    int current = -1;
    bool currentIsLast = false; // no frame follows the current one in this play
    bool endsPlay = false; // Running: the play ends when the current frame's delay does
    bool currentDamaged = false; // the animation ends at the current frame
    QString currentDamage;
    QRect dirty; // canvas area changed since the last announcement
    int fileLoopCount = 0; // as QMovie counts: -1 forever, 0 one play
    int playsDone = 0;

    // The state machine and its timing. While Running, the current frame's
    // delay ends at anchorNs plus mediaEndNs at the speed's rate, so deadlines
    // stay absolute (no drift) at any speed.
    MovieState state = NotRunning;
    bool restartOnStart = true; // NotRunning: start() begins at frame 0, not the frame jumped to
    bool freshDeadline = true; // the next schedule times the current frame from now
    qint64 anchorNs = 0;
    qint64 mediaEndNs = 0;
    qint64 pausedMediaNs = 0; // Paused: what is left of the current frame's delay

    LoadError error = LoadError::None;
    QString errorString;

    // What was last announced, so that each change is announced once.
    QString announcedFileName;
    LoadError announcedError = LoadError::None;
    QString announcedErrorString;
    int announcedLoopCount = 0;
    int announcedFrameCount = 0;
    QSize announcedFrameSize;
    QSize announcedFrameRectSize;
    int announcedDelay = 0;
};
