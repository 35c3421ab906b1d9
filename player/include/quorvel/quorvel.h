#pragma once

/// \file quorvel.h
/// The Quorvel view widget, one of the library's public classes.

#include <quorvel/quorvelglobal.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QuorvelClock;

/// An animated GIF player view. LoadFile shows frame 0, stopped; Play runs the
/// animation from frame 0 with the file's delays and loop count, drawn 1:1 in
/// device pixels at the top left corner over the window's colour. The host
/// sizes and places the view; PixelWidth x PixelHeight is the animation's size
/// in device pixels (25 x 25 with nothing loaded, the size of the view's own
/// "nothing to show" mark).
///
/// One of the library's public classes, with QuorvelMovie, QuorvelClock and
/// QuorvelManualClock; every member is called, and every signal emitted, on
/// the GUI thread.
class QUORVEL_EXPORT Quorvel : public QWidget {
    Q_OBJECT
    /// Whether LoadFile() reads the whole file first; see setPreloadSwitch().
    Q_PROPERTY(bool PreloadSwitch READ preloadSwitch WRITE setPreloadSwitch)
    /// The animation's width in device pixels; see pixelWidth().
    Q_PROPERTY(qint32 PixelWidth READ pixelWidth)
    /// The animation's height in device pixels; see pixelHeight().
    Q_PROPERTY(qint32 PixelHeight READ pixelHeight)
    /// The frame shown; see currentFrame().
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY frameChanged)
    /// Whether the animation runs; see isPlaying().
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)

public:
    /// Why the last load failed.
    enum class LoadError {
        None, ///< The last load succeeded, or nothing was loaded yet.
        FileNotFound, ///< No file at the path (or an empty path).
        AccessDenied, ///< The file may not be read.
        NotRegularFile, ///< A folder, FIFO, device or socket; refused before any read.
        ReadFailed, ///< The system failed a read, or the file changed while read.
        FileTooLarge, ///< The file is larger than the engine accepts.
        NotGif, ///< The file does not start as a GIF.
        NoImageData, ///< A GIF without a frame that can be shown.
        ImageTooLarge, ///< The canvas is larger than the engine accepts.
        OutOfMemory, ///< The canvas or the decoder's memory could not be had.
        NameTooLong, ///< The path, or a part of it, is longer than the system accepts.
        SymlinkLoop, ///< Too many levels of symbolic links in the path.
    };
    Q_ENUM(LoadError)

    /// Width and height reported while nothing is loaded.
    static constexpr qint32 kEmptySize = 25;

    /// An empty view, showing nothing until LoadFile(); it takes no focus.
    explicit Quorvel(QWidget *parent = nullptr);
    ~Quorvel() override;

    /// True: LoadFile copies the whole file into memory, so later changes to
    /// the file do not matter. False (the default): the file stays open and
    /// frames are read from it as they are shown.
    bool preloadSwitch() const;
    /// Sets preloadSwitch(); takes effect at the next LoadFile().
    void setPreloadSwitch(bool on);

    /// Replaces the current animation with the file at path and shows its frame
    /// 0, stopped. On failure the view is left empty, showing a "cannot show"
    /// mark; returns false and sets lastError() and lastErrorString().
    Q_INVOKABLE bool LoadFile(const QString &path);

    /// The animation's width in device pixels (never scaled); kEmptySize
    /// with nothing loaded.
    qint32 pixelWidth() const;
    /// The animation's height in device pixels (never scaled); kEmptySize
    /// with nothing loaded.
    qint32 pixelHeight() const;

    /// Starts the loaded animation from frame 0 (restarts it when it runs).
    /// With nothing loaded does nothing and returns true. Returns false when
    /// the file cannot be read again to restart it (see lastError()).
    Q_INVOKABLE bool Play();
    /// Stops at the current frame.
    void stop();

    /// True from Play() until stop(), a new load, or the last frame of the
    /// last loop is shown. Stays true while the view is hidden (it then waits
    /// without a timer and resumes from the same frame when shown).
    bool isPlaying() const;
    int currentFrame() const; ///< The frame shown, from 0; -1 with nothing loaded.
    int frameCount() const; ///< The frames found in the file; 0 with nothing loaded.

    /// Why the last load failed; LoadError::None after a load that succeeded.
    LoadError lastError() const;
    /// lastError() as a short English text ("file not found"); empty when
    /// the last load succeeded.
    QString lastErrorString() const;
    /// Damage found in the loaded file ("truncated at frame 12"); playback ends
    /// at a damaged frame.
    QStringList warnings() const;

    /// The clock that times frames; not owned, must outlive its use here.
    /// nullptr selects the real clock.
    void setClock(QuorvelClock *clock);

signals:
    /// A frame was shown: frame 0 after a load, then each frame as it plays.
    void frameChanged(int frame);
    /// isPlaying() changed.
    void playingChanged(bool playing);
    /// The animation came to its end: the last frame of the last loop, or a
    /// damaged frame, is shown. Play() emits it at once when there is nothing
    /// more to play (a single frame).
    void finished();

protected:
    /// Draws the current frame 1:1 in device pixels, or the "cannot show" mark.
    void paintEvent(QPaintEvent *event) override;
    /// Resumes a running animation's timer.
    void showEvent(QShowEvent *event) override;
    /// Stops the timer while hidden; isPlaying() stays as it is.
    void hideEvent(QHideEvent *event) override;
    /// Follows the top-level window's exposure and state: frames wait, without
    /// a timer, while the window is minimised or not exposed.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> const d;
};
