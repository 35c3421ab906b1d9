// SPDX-License-Identifier: MIT
// The Quorvel widget on its own, with a manual clock: what it shows after a
// load, how it times, loops and ends, when it holds a timer, and how it fails.
#include "gifbuilder.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <array>

#include <unistd.h>

namespace {

constexpr qint64 kMs = QuorvelManualClock::kNsPerMs;

QString fixture(const char *name)
{
    return QStringLiteral(QUORVEL_PLAYER_FIXTURES "/") + QString::fromLatin1(name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A long animation made from timing-forever.gif's own blocks: its header and
// loop extension, then its four frames repeated, then the trailer.
QByteArray repeatedFrames(int repeats)
{
    const QByteArray file = readAll(fixture("timing-forever.gif"));
    const qsizetype firstFrame = file.indexOf(QByteArray("\x21\xf9\x04", 3));
    if (firstFrame < 0 || !file.endsWith(';'))
        return {};
    const QByteArray frames = file.mid(firstFrame, file.size() - 1 - firstFrame);
    QByteArray out = file.left(firstFrame);
    for (int i = 0; i < repeats; ++i)
        out += frames;
    return out + ';';
}

// Three 8 x 8 frames of 100 ms, red, green and blue, looping forever.
quorvel::test::GifBuilder threeLooping(quorvel::test::GifBuilder::Image middle)
{
    using quorvel::test::GifBuilder;
    const auto solid = [](std::uint8_t index) {
        GifBuilder::Image im;
        im.width = im.height = 8;
        im.indices.assign(64, index);
        return im;
    };
    GifBuilder b;
    b.header(8, 8, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}).loop(0);
    if (middle.indices.empty() && middle.lzw.isNull())
        middle = solid(1);
    b.gce(0, 10).image(solid(0)).gce(0, 10).image(middle).gce(0, 10).image(solid(2));
    return b;
}

// A top-level window holding one player, shown and exposed, on a manual clock.
struct Stage {
    QuorvelManualClock clock; // first, so that it outlives the player
    QWidget window;
    Quorvel *player = new Quorvel(&window);

    Stage()
    {
        player->setClock(&clock);
        player->setGeometry(0, 0, 40, 40);
        window.resize(60, 60);
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    QRgb pixel(int x, int y)
    {
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(x, y);
    }
    QRgb windowColour() const { return window.palette().color(QPalette::Window).rgb(); }
};

QString colourName(QRgb rgb)
{
    return QColor(rgb).name();
}

} // namespace

class TestQuorvel : public QObject {
    Q_OBJECT

private slots:
    void emptyBeforeAnyLoad();
    void loadShowsFrameZeroStopped();
    void deadlinesAreAbsolute();
    void catchesUpWhenBehind();
    void restartsTimingWhenFarBehind();
    void noDriftOverManyLoops();
    void loopCounts_data();
    void loopCounts();
    void playRestartsFromFrameZero();
    void noTimerWhenStoppedOrHidden();
    void noTimerBeforeShown();
    void noTimerScrolledOut_data();
    void noTimerScrolledOut();
    void noTimerInHiddenTab();
    void viewsShareTheirAncestors_data();
    void viewsShareTheirAncestors();
    void singleFrameNeedsNoTimer();
    void failedLoad_data();
    void failedLoad();
    void failedLoadReplacesAnimation();
    void scanDamageKeepsSoundFrames();
    void damageEndsEveryPlay_data();
    void damageEndsEveryPlay();
    void preloadIgnoresLaterChanges();
    void streamEndsAtFrameThatCannotBeRead();
    void clockChangesAndDestruction();
};

void TestQuorvel::emptyBeforeAnyLoad()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QCOMPARE(p.pixelWidth(), 25);
    QCOMPARE(p.pixelHeight(), 25);
    QCOMPARE(p.currentFrame(), -1);
    QCOMPARE(p.frameCount(), 0);
    QCOMPARE(p.lastError(), Quorvel::LoadError::None);
    QCOMPARE(p.focusPolicy(), Qt::NoFocus);
    QVERIFY(!p.preloadSwitch());
    QVERIFY2(p.Play(), "Play with nothing loaded should succeed");
    QVERIFY(!p.isPlaying());
    QCOMPARE(stage.clock.scheduleCount(), 0);
    QCOMPARE(colourName(stage.pixel(12, 12)), colourName(stage.windowColour()));
    QVERIFY(p.toolTip().isEmpty());
}

void TestQuorvel::loadShowsFrameZeroStopped()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QSignalSpy frames(&p, &Quorvel::frameChanged);
    QVERIFY2(p.LoadFile(fixture("timing-forever.gif")), qPrintable(p.lastErrorString()));
    QCOMPARE(p.pixelWidth(), 8);
    QCOMPARE(p.pixelHeight(), 8);
    QCOMPARE(p.frameCount(), 4);
    QCOMPARE(p.currentFrame(), 0);
    QCOMPARE(frames.size(), 1);
    QVERIFY(!p.isPlaying());
    QVERIFY2(!stage.clock.isScheduled(), "a loaded, stopped player holds no timer");
    QCOMPARE(colourName(stage.pixel(0, 0)), QStringLiteral("#ff0000"));
    QCOMPARE(colourName(stage.pixel(7, 7)), QStringLiteral("#ff0000"));
    QCOMPARE(colourName(stage.pixel(8, 8)), colourName(stage.windowColour()));
    stage.clock.advance(1000);
    QCOMPARE(p.currentFrame(), 0);
}

// timing-forever.gif shows its frames 100, 200, 300 and 400 ms: starting at
// 0, frame 1 is due at 100, frame 2 at 300, frame 3 at 600, frame 0 at 1000.
void TestQuorvel::deadlinesAreAbsolute()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    QSignalSpy playing(&p, &Quorvel::playingChanged);
    QVERIFY(p.Play());
    QCOMPARE(playing.size(), 1);
    QVERIFY(p.isPlaying());
    QCOMPARE(stage.clock.deadlineNs(), 100 * kMs);

    stage.clock.advance(130); // fired 30 ms late
    QCOMPARE(p.currentFrame(), 1);
    QCOMPARE(stage.clock.deadlineNs(), 300 * kMs); // not 330
    QCOMPARE(colourName(stage.pixel(3, 3)), QStringLiteral("#00ff00"));
    stage.clock.advance(170);
    QCOMPARE(p.currentFrame(), 2);
    QCOMPARE(stage.clock.deadlineNs(), 600 * kMs);
}

void TestQuorvel::catchesUpWhenBehind()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    QVERIFY(p.Play());
    QSignalSpy frames(&p, &Quorvel::frameChanged);
    // Busy until 1050 ms: frames 1, 2 and 3 are composited, frame 0 of the
    // second loop is the one due now and the only one announced.
    stage.clock.advance(1050);
    QCOMPARE(p.currentFrame(), 0);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).at(0).toInt(), 0);
    QCOMPARE(stage.clock.deadlineNs(), 1100 * kMs);
    QCOMPARE(colourName(stage.pixel(3, 3)), QStringLiteral("#ff0000"));
    stage.clock.advance(560); // 1610: frame 2 (due 1400) is shown, frame 3 due 1600 too
    QCOMPARE(p.currentFrame(), 3);
    QCOMPARE(stage.clock.deadlineNs(), 2000 * kMs);
    QCOMPARE(colourName(stage.pixel(3, 3)), QStringLiteral("#ffffff"));
}

void TestQuorvel::restartsTimingWhenFarBehind()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    QVERIFY(p.Play());
    // Seconds behind: rather than a burst of frames nobody sees, the player
    // goes on with the next frame and times it from now.
    stage.clock.advance(5000);
    QCOMPARE(p.currentFrame(), 1);
    QCOMPARE(stage.clock.deadlineNs(), (5000 + 200) * kMs);
    QVERIFY(p.isPlaying());
}

void TestQuorvel::noDriftOverManyLoops()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    stage.clock.advance(7); // start at an odd time
    QVERIFY(p.Play());
    stage.clock.step(100 * 1000 - 1);
    QCOMPARE(p.currentFrame(), 3);
    stage.clock.step(1);
    QCOMPARE(p.currentFrame(), 0);
    QCOMPARE(stage.clock.deadlineNs(), (7 + 100 * 1000 + 100) * kMs);
}

void TestQuorvel::loopCounts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("plays"); // 0: forever
    QTest::newRow("no loop extension: once") << "three-once.gif" << 1;
    QTest::newRow("loop count 1: twice") << "three-twice.gif" << 2;
    QTest::newRow("loop count 0: forever") << "three-forever.gif" << 0;
}

// Three frames of 100 ms: play n ends when its last frame's delay does, at
// 3n x 100 ms (as QMovie's), and the player stays on that frame with no timer.
void TestQuorvel::loopCounts()
{
    QFETCH(QString, file);
    QFETCH(int, plays);
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture(file.toLatin1().constData())));
    qint64 finishedAt = -1;
    QSignalSpy finished(&p, &Quorvel::finished);
    connect(&p, &Quorvel::finished, this, [&] { finishedAt = stage.clock.nowNs() / kMs; });
    QSignalSpy playing(&p, &Quorvel::playingChanged);
    QVERIFY(p.Play());
    int zeros = 1;
    connect(&p, &Quorvel::frameChanged, this, [&](int frame) { zeros += frame == 0; });
    stage.clock.step(60 * 1000);
    if (plays == 0) {
        QVERIFY2(p.isPlaying(), "a looping animation still runs after a minute");
        QCOMPARE(finished.size(), 0);
        QCOMPARE(zeros, 200 + 1); // 300 ms a loop
        return;
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finishedAt, qint64(3 * plays) * 100);
    QCOMPARE(zeros, plays);
    QCOMPARE(p.currentFrame(), 2);
    QVERIFY(!p.isPlaying());
    QCOMPARE(playing.size(), 2);
    QCOMPARE(playing.at(1).at(0).toBool(), false);
    QVERIFY2(!stage.clock.isScheduled(), "a finished player holds no timer");
    QCOMPARE(colourName(stage.pixel(3, 3)), QStringLiteral("#0000ff"));
    // Play again starts over.
    QVERIFY(p.Play());
    QCOMPARE(p.currentFrame(), 0);
    QVERIFY(p.isPlaying());
    QCOMPARE(colourName(stage.pixel(3, 3)), QStringLiteral("#ff0000"));
}

void TestQuorvel::playRestartsFromFrameZero()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    QVERIFY(p.Play());
    stage.clock.step(350);
    QCOMPARE(p.currentFrame(), 2);
    QSignalSpy playing(&p, &Quorvel::playingChanged);
    QVERIFY(p.Play());
    QCOMPARE(p.currentFrame(), 0);
    QCOMPARE(playing.size(), 0); // it never stopped
    QCOMPARE(stage.clock.deadlineNs(), (350 + 100) * kMs);
    QCOMPARE(colourName(stage.pixel(3, 3)), QStringLiteral("#ff0000"));
}

void TestQuorvel::noTimerWhenStoppedOrHidden()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    QVERIFY(p.Play());
    stage.clock.step(150);
    QCOMPARE(p.currentFrame(), 1);
    p.stop();
    QVERIFY(!p.isPlaying());
    QVERIFY2(!stage.clock.isScheduled(), "stopped: no timer");
    stage.clock.step(1000);
    QCOMPARE(p.currentFrame(), 1);

    QVERIFY(p.Play());
    stage.clock.step(150); // t = 1300, frame 1 until 1450
    QCOMPARE(p.currentFrame(), 1);
    p.hide();
    QVERIFY(p.isPlaying());
    QVERIFY2(!stage.clock.isScheduled(), "hidden player: no timer");
    stage.clock.step(5000);
    QCOMPARE(p.currentFrame(), 1);
    p.show();
    // Resumes from frame 1 with a whole fresh delay.
    QCOMPARE(stage.clock.deadlineNs(), stage.clock.nowNs() + 200 * kMs);

    stage.window.hide();
    QVERIFY2(!stage.clock.isScheduled(), "hidden window: no timer");
    stage.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
    QVERIFY(stage.clock.isScheduled());
    stage.clock.step(200);
    QCOMPARE(p.currentFrame(), 2);

    stage.window.showMinimized();
    QVERIFY2(!stage.clock.isScheduled(), "minimized window: no timer");
    stage.window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
    QCOMPARE(stage.clock.deadlineNs(), stage.clock.nowNs() + 300 * kMs);
}

void TestQuorvel::noTimerBeforeShown()
{
    Stage stage;
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    QVERIFY(p.Play());
    QVERIFY(!stage.clock.isScheduled());
    QVERIFY(stage.show());
    QCOMPARE(stage.clock.deadlineNs(), stage.clock.nowNs() + 100 * kMs);
}

void TestQuorvel::singleFrameNeedsNoTimer()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("single.gif")));
    QSignalSpy finished(&p, &Quorvel::finished);
    QVERIFY(p.Play());
    // Shown for its delay, as QMovie does, then the play ends and no timer is left.
    QVERIFY(p.isPlaying());
    QCOMPARE(finished.size(), 0);
    stage.clock.step(10 * 1000);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!p.isPlaying());
    QCOMPARE(stage.clock.scheduleCount(), 1);
    QCOMPARE(colourName(stage.pixel(3, 3)), QStringLiteral("#ffa500"));
}

void TestQuorvel::failedLoad_data()
{
    QTest::addColumn<QString>("name"); // made in a temporary folder
    QTest::addColumn<QByteArray>("content"); // "<dir>", "<none>", "<unreadable>" or bytes
    QTest::addColumn<Quorvel::LoadError>("error");

    QTest::newRow("missing") << "missing.gif" << QByteArray("<none>")
                             << Quorvel::LoadError::FileNotFound;
    QTest::newRow("empty path") << "" << QByteArray("<none>") << Quorvel::LoadError::FileNotFound;
    QTest::newRow("directory") << "dir.gif" << QByteArray("<dir>")
                               << Quorvel::LoadError::NotRegularFile;
    QTest::newRow("empty file") << "empty.gif" << QByteArray() << Quorvel::LoadError::NotGif;
    QTest::newRow("text") << "text.gif" << QByteArray("GIF? not really, just some text\n")
                          << Quorvel::LoadError::NotGif;
    QTest::newRow("header only") << "header.gif"
                                 << QByteArray("GIF89a\x08\x00\x08\x00\x00\x00\x00", 13)
                                 << Quorvel::LoadError::NoImageData;
    QTest::newRow("unreadable") << "locked.gif" << QByteArray("<unreadable>")
                                << Quorvel::LoadError::AccessDenied;
}

void TestQuorvel::failedLoad()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(Quorvel::LoadError, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = name.isEmpty() ? QString() : dir.filePath(name);
    if (content == "<dir>") {
        QVERIFY(QDir(dir.path()).mkdir(name));
    } else if (content == "<unreadable>") {
        if (geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(writeAll(path, readAll(fixture("single.gif"))));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (content != "<none>") {
        QVERIFY(writeAll(path, content));
    }

    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY2(!p.LoadFile(path), qPrintable(name));
    QCOMPARE(p.lastError(), error);
    QVERIFY(!p.lastErrorString().isEmpty());
    // The tooltip names the file as well as the reason.
    QCOMPARE(p.toolTip(),
        QStringLiteral("cannot show %1: %2")
            .arg(name.isEmpty() ? QStringLiteral("the animation") : name, p.lastErrorString()));
    QCOMPARE(p.pixelWidth(), 25);
    QCOMPARE(p.pixelHeight(), 25);
    QCOMPARE(p.frameCount(), 0);
    QVERIFY(p.Play());
    QVERIFY(!p.isPlaying());
    // The "cannot show" mark: a crossed box of 25 x 25 pixels.
    const QRgb window = stage.windowColour();
    QVERIFY2(stage.pixel(12, 12) != window,
        qPrintable(QStringLiteral("%1: wanted the mark's cross at (12, 12), seen window colour %2")
                       .arg(name, colourName(window))));
    QVERIFY2(stage.pixel(0, 12) != window, "wanted the mark's border at (0, 12)");
    QCOMPARE(colourName(stage.pixel(30, 30)), colourName(window));
}

void TestQuorvel::failedLoadReplacesAnimation()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
    QVERIFY(p.Play());
    QSignalSpy playing(&p, &Quorvel::playingChanged);
    QVERIFY(!p.LoadFile(fixture("no-such-file.gif")));
    QCOMPARE(playing.size(), 1);
    QVERIFY(!p.isPlaying());
    QVERIFY(!stage.clock.isScheduled());
    QCOMPARE(p.currentFrame(), -1);
    QCOMPARE(p.pixelWidth(), 25);
    // And a good load after a failure clears the mark and the error.
    QVERIFY(p.LoadFile(fixture("single.gif")));
    QCOMPARE(p.lastError(), Quorvel::LoadError::None);
    QVERIFY(p.toolTip().isEmpty());
    QCOMPARE(p.pixelWidth(), 8);
}

// Damage that the structure scan finds shortens the animation; the sound
// frames still loop as the file asks.
void TestQuorvel::scanDamageKeepsSoundFrames()
{
    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY2(p.LoadFile(fixture("truncated.gif")), qPrintable(p.lastErrorString()));
    QVERIFY2(!p.warnings().isEmpty(), "wanted a warning for the cut file");
    QCOMPARE(p.frameCount(), 3);
    QVERIFY(p.Play());
    stage.clock.step(100 + 200 + 300);
    QCOMPARE(p.currentFrame(), 0);
    QVERIFY(p.isPlaying());
}

void TestQuorvel::damageEndsEveryPlay_data()
{
    using quorvel::test::GifBuilder;
    using quorvel::test::LzwWriter;
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("damaged"); // the frame each play ends at
    QTest::addColumn<QString>("warning");

    // Frame 1: three pixels, then a code beyond the next free entry. The
    // damage is found only when frame 1 is decoded.
    LzwWriter w(2);
    w.literals({1, 1, 1});
    w.code(w.nextFree() + 1);
    GifBuilder::Image bad;
    bad.width = bad.height = 8;
    bad.lzw = w.finish();
    QTest::newRow("bad LZW code in frame 1")
        << threeLooping(bad).trailer().bytes() << 1 << "bad LZW code in frame 1";
    // Cut inside frame 2's pixel data: the scan finds it at open.
    const QByteArray whole = threeLooping({}).trailer().bytes();
    QTest::newRow("cut inside frame 2")
        << whole.left(whole.size() - 8) << 2 << "truncated at frame 2";
}

// A looping animation ends at its first damaged frame on every Play, whether
// the damage was found at open or while decoding, and loops no further.
void TestQuorvel::damageEndsEveryPlay()
{
    QFETCH(QByteArray, file);
    QFETCH(int, damaged);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.gif"));
    QVERIFY(writeAll(path, file));

    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    QVERIFY2(p.LoadFile(path), qPrintable(p.lastErrorString()));
    QSignalSpy finished(&p, &Quorvel::finished);
    QList<int> seen;
    connect(&p, &Quorvel::frameChanged, this, [&](int frame) { seen << frame; });
    for (int play = 1; play <= 3; ++play) {
        seen.clear();
        QVERIFY(p.Play());
        stage.clock.step(10 * 1000);
        QList<int> wanted;
        for (int frame = 0; frame <= damaged; ++frame)
            wanted << frame;
        const auto text = [](const QList<int> &frames) {
            QStringList out;
            for (int frame : frames)
                out << QString::number(frame);
            return out.join(u' ');
        };
        QVERIFY2(seen == wanted,
            qPrintable(QStringLiteral("play %1: frames shown [%2], wanted [%3]")
                           .arg(play)
                           .arg(text(seen), text(wanted))));
        QCOMPARE(p.currentFrame(), damaged);
        QVERIFY2(!p.isPlaying(), qPrintable(QStringLiteral("play %1 still runs").arg(play)));
        QCOMPARE(finished.size(), play);
        QVERIFY2(!stage.clock.isScheduled(), "a finished player holds no timer");
    }
    QCOMPARE(p.warnings(), QStringList{warning});
}

void TestQuorvel::preloadIgnoresLaterChanges()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.gif"));
    const QByteArray bytes = repeatedFrames(8000);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(writeAll(path, bytes));

    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    p.setPreloadSwitch(true);
    QVERIFY2(p.LoadFile(path), qPrintable(p.lastErrorString()));
    QCOMPARE(p.frameCount(), 4 * 8000);
    QVERIFY(writeAll(path, QByteArray(64, 'x')));
    QVERIFY(p.Play());
    QList<int> seen;
    connect(&p, &Quorvel::frameChanged, this, [&](int frame) { seen << frame; });
    stage.clock.step(3 * 1000);
    QCOMPARE(seen, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    QVERIFY2(p.warnings().isEmpty(), qPrintable(p.warnings().join(", ")));
    QVERIFY(p.isPlaying());
}

void TestQuorvel::streamEndsAtFrameThatCannotBeRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.gif"));
    QVERIFY(writeAll(path, repeatedFrames(8000)));

    Stage stage;
    QVERIFY(stage.show());
    Quorvel &p = *stage.player;
    p.setPreloadSwitch(false);
    QVERIFY2(p.LoadFile(path), qPrintable(p.lastErrorString()));
    // Cut in place while it is open: reads past the new end come back short.
    QVERIFY(QFile::resize(path, 64));
    QSignalSpy finished(&p, &Quorvel::finished);
    QVERIFY(p.Play());
    // The engine may hold some data it read before the cut; the rest of the
    // 8000 seconds of frames cannot be read.
    stage.clock.step(8000 * 1000);
    QCOMPARE(finished.size(), 1);
    QVERIFY2(!p.warnings().isEmpty(), "wanted the reason playback ended");
    QVERIFY(!stage.clock.isScheduled());
    QVERIFY2(p.currentFrame() < 4 * 8000 - 1,
        qPrintable(QStringLiteral("ended at frame %1 of %2").arg(p.currentFrame()).arg(4 * 8000)));
}

void TestQuorvel::clockChangesAndDestruction()
{
    QuorvelManualClock other;
    {
        Stage stage;
        QVERIFY(stage.show());
        Quorvel &p = *stage.player;
        QVERIFY(p.LoadFile(fixture("timing-forever.gif")));
        QVERIFY(p.Play());
        QVERIFY(stage.clock.isScheduled());
        p.setClock(&other);
        QVERIFY(!stage.clock.isScheduled());
        QCOMPARE(other.deadlineNs(), 100 * kMs);
        other.step(100);
        QCOMPARE(p.currentFrame(), 1);
        delete stage.player;
        stage.player = nullptr;
        QVERIFY2(!other.isScheduled(), "a destroyed player leaves no schedule behind");
    }
}

// A player in a scroll area holds a timer only while some of it lies in
// the viewport, and plays on from its frame when scrolled back.
void TestQuorvel::noTimerScrolledOut_data()
{
    QTest::addColumn<int>("scrollTo");
    QTest::addColumn<bool>("timer");
    // The viewport shows rows scrollTo to scrollTo + 99; the player has rows
    // 200 to 239.
    QTest::newRow("above the viewport") << 0 << false;
    QTest::newRow("just below its bottom") << 100 << false;
    QTest::newRow("its top row in view") << 101 << true;
    QTest::newRow("wholly in view") << 150 << true;
    QTest::newRow("its bottom row in view") << 239 << true;
    QTest::newRow("scrolled past") << 240 << false;
}

void TestQuorvel::noTimerScrolledOut()
{
    QFETCH(int, scrollTo);
    QFETCH(bool, timer);
    QuorvelManualClock clock;
    QScrollArea area;
    auto *content = new QWidget;
    content->resize(100, 1000);
    auto *player = new Quorvel(content);
    player->setClock(&clock);
    player->setGeometry(0, 200, 40, 40);
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setWidget(content);
    area.resize(140, 100);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QCOMPARE(area.viewport()->height(), 100);
    QVERIFY(player->LoadFile(fixture("timing-forever.gif")));
    QVERIFY(player->Play());
    QVERIFY2(!clock.isScheduled(), "out of view: no timer");
    area.verticalScrollBar()->setValue(scrollTo);
    QCOMPARE(clock.isScheduled(), timer);
    clock.step(150);
    QCOMPARE(player->currentFrame(), timer ? 1 : 0);
    // Scrolled into view: on from the frame shown, with a whole delay.
    area.verticalScrollBar()->setValue(150);
    QVERIFY(clock.isScheduled());
    QVERIFY(player->isPlaying());
}

void TestQuorvel::noTimerInHiddenTab()
{
    QuorvelManualClock clock;
    QTabWidget tabs;
    auto *player = new Quorvel;
    player->setClock(&clock);
    tabs.addTab(player, QStringLiteral("animation"));
    tabs.addTab(new QWidget, QStringLiteral("other"));
    tabs.resize(200, 200);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    QVERIFY(player->LoadFile(fixture("timing-forever.gif")));
    QVERIFY(player->Play());
    QVERIFY(clock.isScheduled());
    tabs.setCurrentIndex(1);
    QVERIFY2(!clock.isScheduled(), "hidden tab: no timer");
    clock.step(5000);
    QCOMPARE(player->currentFrame(), 0);
    tabs.setCurrentIndex(0);
    QVERIFY(clock.isScheduled());
    QVERIFY(player->isPlaying());
}

// Views under the same ancestors each follow their own place: three views
// in one scroll area (one of them deleted, or moved into a second area)
// hold timers exactly while their own area shows them.
void TestQuorvel::viewsShareTheirAncestors_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("none") << QStringLiteral("none");
    QTest::newRow("the middle one deleted") << QStringLiteral("delete");
    QTest::newRow("the first moved to the second area") << QStringLiteral("move");
}

void TestQuorvel::viewsShareTheirAncestors()
{
    QFETCH(QString, change);
    // Before the window, so that they outlive the views it deletes.
    std::array<QuorvelManualClock, 3> clocks;
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    std::array<QScrollArea *, 2> areas{};
    std::array<QWidget *, 2> contents{};
    for (std::size_t a = 0; a < areas.size(); ++a) {
        areas[a] = new QScrollArea;
        contents[a] = new QWidget;
        contents[a]->resize(100, 1000);
        areas[a]->setFrameShape(QFrame::NoFrame);
        areas[a]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        areas[a]->setWidget(contents[a]);
        areas[a]->setFixedSize(140, 100);
        layout->addWidget(areas[a]);
    }
    std::array<QPointer<Quorvel>, 3> views;
    for (std::size_t i = 0; i < views.size(); ++i) {
        views[i] = new Quorvel(contents[0]);
        views[i]->setClock(&clocks[i]);
        views[i]->setGeometry(int(i) * 33, 20, 30, 30);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const QPointer<Quorvel> &view : views) {
        QVERIFY(view->LoadFile(fixture("timing-forever.gif")));
        QVERIFY(view->Play());
    }
    if (change == QStringLiteral("delete"))
        delete views[1];
    const bool moved = change == QStringLiteral("move");
    if (moved) {
        views[0]->setParent(contents[1]);
        views[0]->setGeometry(0, 20, 30, 30);
        views[0]->show();
    }
    auto scheduled = [&](int scrollFirst, int scrollSecond) {
        areas[0]->verticalScrollBar()->setValue(scrollFirst);
        areas[1]->verticalScrollBar()->setValue(scrollSecond);
        QString seen;
        for (std::size_t i = 0; i < views.size(); ++i)
            seen += !views[i] ? QChar('-') : clocks[i].isScheduled() ? QChar('T') : QChar('.');
        return seen;
    };
    const QString all
        = change == QStringLiteral("delete") ? QStringLiteral("T-T") : QStringLiteral("TTT");
    const QString none = QString(all).replace(QChar('T'), QChar('.'));
    QCOMPARE(scheduled(0, 0), all);
    QCOMPARE(scheduled(200, 0), moved ? QStringLiteral("T..") : none);
    QCOMPARE(scheduled(200, 200), none);
    QCOMPARE(scheduled(0, 200), moved ? QStringLiteral(".TT") : all);
}

QTEST_MAIN(TestQuorvel)
#include "tst_quorvel.moc"
