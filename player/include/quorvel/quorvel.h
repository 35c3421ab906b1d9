#pragma once

#include <quorvel/quorvelglobal.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QuorvelClock;

// An animated GIF player view. LoadFile shows frame 0, stopped; Play runs the
// animation from frame 0 with the file's delays and loop count, drawn 1:1 in
// device pixels at the top left corner over the window's colour. The host
// sizes and places the view; PixelWidth x PixelHeight is the animation's size
// in device pixels (25 x 25 with nothing loaded, the size of the view's own
// "nothing to show" mark).
class QUORVEL_EXPORT Quorvel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool PreloadSwitch READ preloadSwitch WRITE setPreloadSwitch)
    Q_PROPERTY(qint32 PixelWidth READ pixelWidth)
    Q_PROPERTY(qint32 PixelHeight READ pixelHeight)
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY frameChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)

public:
    enum class LoadError {
        None,
        FileNotFound,
        AccessDenied,
        NotRegularFile,
        ReadFailed,
        FileTooLarge,
        NotGif,
        NoImageData,
        ImageTooLarge,
        OutOfMemory,
        NameTooLong,
        SymlinkLoop,
    };
    Q_ENUM(LoadError)

    // Width and height reported while nothing is loaded.
    static constexpr qint32 kEmptySize = 25;

    explicit Quorvel(QWidget *parent = nullptr);
    ~Quorvel() override;

    // True: LoadFile copies the whole file into memory, so later changes to
    // the file do not matter. False (the default): the file stays open and
    // frames are read from it as they are shown.
    bool preloadSwitch() const;
    void setPreloadSwitch(bool on);

    // Replaces the current animation with the file at path and shows its frame
    // 0, stopped. On failure the view is left empty, showing a "cannot show"
    // mark; returns false and sets lastError() and lastErrorString().
    Q_INVOKABLE bool LoadFile(const QString &path);

    qint32 pixelWidth() const;
    qint32 pixelHeight() const;

    // Starts the loaded animation from frame 0 (restarts it when it runs).
    // With nothing loaded does nothing and returns true.
    Q_INVOKABLE bool Play();
    // Stops at the current frame.
    void stop();

    // True from Play() until stop(), a new load, or the last frame of the
    // last loop is shown. Stays true while the view is hidden (it then waits
    // without a timer and resumes from the same frame when shown).
    bool isPlaying() const;
    int currentFrame() const; // -1 with nothing loaded
    int frameCount() const; // 0 with nothing loaded

    LoadError lastError() const;
    QString lastErrorString() const;
    // Damage found in the loaded file ("truncated at frame 12"); playback ends
    // at a damaged frame.
    QStringList warnings() const;

    // The clock that times frames; not owned, must outlive its use here.
    // nullptr selects the real clock.
    void setClock(QuorvelClock *clock);

signals:
    void frameChanged(int frame);
    void playingChanged(bool playing);
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> const d;
};
