// SPDX-License-Identifier: MIT
// File faults through the Quorvel widget: things that are not regular files,
// unreadable files, a file changed, deleted or renamed while it plays, and
// awkward paths. Time is stepped on a manual clock; "fast" and "never reads
// forever" are checked by the load returning at all (a FIFO or /dev/zero
// that were read would block or run out of memory before the test timeout).
#include "gifbuilder.h"
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmanualclock.h>

#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFrames = 8;
constexpr int kSide = 300;

// 8 frames of 300 x 300 noise as literal codes (about 135 KB each, 1 MB in
// all), so that the engine's 256 KiB read buffer cannot hold the whole file
// and later frames really are read from disk while playing.
struct BigAnimation {
    QByteArray bytes;
    QList<qsizetype> frameOffsets; // where each frame's image descriptor starts
};

BigAnimation makeBigAnimation()
{
    using quorvel::test::GifBuilder;
    BigAnimation out;
    GifBuilder gif;
    gif.header(kSide, kSide, quorvel::test::distinctColours(256));
    std::mt19937 random(5);
    GifBuilder::Image frame{.width = kSide, .height = kSide, .minCodeSize = 8};
    frame.indices.resize(std::size_t(kSide) * kSide);
    for (int f = 0; f < kFrames; ++f) {
        for (std::uint8_t &index : frame.indices)
            index = std::uint8_t(random() % 256);
        gif.gce(1, 10);
        out.frameOffsets << gif.bytes().size();
        gif.image(frame);
    }
    out.bytes = gif.trailer();
    return out;
}

QByteArray smallGif()
{
    return quorvel::test::GifBuilder()
        .header(3, 2, quorvel::test::distinctColours(4))
        .image({.width = 3, .height = 2, .indices = {0, 1, 2, 3, 2, 1}})
        .trailer();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

struct Played {
    int lastFrame = -1;
    bool stillPlaying = false;
    QStringList warnings;
};

// Plays the loaded animation to its end on the manual clock.
Played playToEnd(Quorvel &player, QuorvelManualClock &clock)
{
    Played out;
    out.lastFrame = player.currentFrame();
    for (int step = 0; step < 4 * kFrames && clock.isScheduled(); ++step) {
        clock.advanceTo(clock.deadlineNs());
        out.lastFrame = std::max(out.lastFrame, player.currentFrame());
    }
    out.stillPlaying = player.isPlaying();
    out.warnings = player.warnings();
    return out;
}

} // namespace

class FileFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void notRegularFile_data();
    void notRegularFile();
    void unreadableFile();
    void changedWhilePlaying_data();
    void changedWhilePlaying();
    void awkwardPaths_data();
    void awkwardPaths();
    void longestPath();
    void hostileThroughWidget_data();
    void hostileThroughWidget();

private:
    QTemporaryDir dir_;
    BigAnimation big_;
};

void FileFaults::initTestCase()
{
    QVERIFY(dir_.isValid());
    big_ = makeBigAnimation();
    QVERIFY2(big_.bytes.size() > 3 * 256 * 1024, qPrintable(QString::number(big_.bytes.size())));
}

void FileFaults::notRegularFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("preload");

    const QString fifo = dir_.filePath("fifo.gif");
    QVERIFY2(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0, std::strerror(errno));
    for (const bool preload : {false, true}) {
        const char *mode = preload ? "preload" : "stream";
        QTest::addRow("directory, %s", mode) << dir_.path() << preload;
        QTest::addRow("fifo without a writer, %s", mode) << fifo << preload;
        QTest::addRow("/dev/zero, %s", mode) << QStringLiteral("/dev/zero") << preload;
        QTest::addRow("/dev/null, %s", mode) << QStringLiteral("/dev/null") << preload;
    }
}

void FileFaults::notRegularFile()
{
    QFETCH(QString, path);
    QFETCH(bool, preload);

    Quorvel player;
    player.setPreloadSwitch(preload);
    QVERIFY2(!player.LoadFile(path), qPrintable(path + " loaded"));
    QVERIFY2(player.lastError() == Quorvel::LoadError::NotRegularFile,
        qPrintable(QStringLiteral("%1: wanted NotRegularFile, got \"%2\"")
                       .arg(path, player.lastErrorString())));
    QVERIFY(!player.lastErrorString().isEmpty());
    QCOMPARE(player.frameCount(), 0);
}

void FileFaults::unreadableFile()
{
    // Root reads any file whatever its mode bits, so there is nothing to see
    // then (CI runs as root: this case runs on developers' machines).
    if (::geteuid() == 0)
        QSKIP("running as root: permissions do not stop root from reading");
    const QString path = dir_.filePath("unreadable.gif");
    QVERIFY(writeFile(path, smallGif()));
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    for (const bool preload : {false, true}) {
        Quorvel player;
        player.setPreloadSwitch(preload);
        QVERIFY2(!player.LoadFile(path), preload ? "preload" : "stream");
        QVERIFY2(player.lastError() == Quorvel::LoadError::AccessDenied,
            qPrintable(
                QStringLiteral("wanted AccessDenied, got \"%1\"").arg(player.lastErrorString())));
    }
}

void FileFaults::changedWhilePlaying_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("preload");
    QTest::addColumn<bool>("endsEarly"); // playback stops before the last frame, with a warning

    for (const bool preload : {false, true}) {
        const char *mode = preload ? "preload" : "stream";
        // Streamed, a cut or rewritten file ends playback at the damage;
        // preloaded, nothing on disk matters any more. An open file that is
        // deleted or renamed is still there for whoever holds it open.
        QTest::addRow("truncated in place, %s", mode) << "truncate" << preload << !preload;
        QTest::addRow("rewritten in place, %s", mode) << "rewrite" << preload << !preload;
        QTest::addRow("emptied in place, %s", mode) << "empty" << preload << !preload;
        QTest::addRow("deleted, %s", mode) << "delete" << preload << false;
        QTest::addRow("renamed, %s", mode) << "rename" << preload << false;
        QTest::addRow("replaced by another file, %s", mode) << "replace" << preload << false;
    }
}

void FileFaults::changedWhilePlaying()
{
    QFETCH(QString, change);
    QFETCH(bool, preload);
    QFETCH(bool, endsEarly);

    const QString path = dir_.filePath("playing.gif");
    QFile::remove(path);
    QVERIFY(writeFile(path, big_.bytes));

    QuorvelManualClock clock;
    Quorvel player;
    player.setClock(&clock);
    player.resize(kSide, kSide);
    player.show(); // a hidden player schedules no frames
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    player.setPreloadSwitch(preload);
    QVERIFY2(player.LoadFile(path), qPrintable(player.lastErrorString()));
    QCOMPARE(player.frameCount(), kFrames);
    QVERIFY(player.Play());
    clock.advanceTo(clock.deadlineNs()); // frame 1 shown
    QCOMPARE(player.currentFrame(), 1);

    // Damage from frame 3 on (the reader may still hold frame 2 in memory).
    const qsizetype damageAt = big_.frameOffsets[3] + 5000;
    if (change == "truncate") {
        QVERIFY(QFile::resize(path, damageAt));
    } else if (change == "empty") {
        QVERIFY(QFile::resize(path, 0));
    } else if (change == "rewrite") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(damageAt));
        QVERIFY(file.write(QByteArray(big_.bytes.size() - damageAt, '\xff')) > 0);
    } else if (change == "delete") {
        QVERIFY(QFile::remove(path));
    } else if (change == "rename") {
        QVERIFY(QFile::rename(path, path + ".moved"));
    } else if (change == "replace") {
        // A new file under the old name: the open one is the old file still.
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path, smallGif()));
    }

    const Played played = playToEnd(player, clock);
    QFile::remove(path + ".moved");
    QVERIFY2(!played.stillPlaying, "still playing after the last deadline");
    if (endsEarly) {
        QVERIFY2(played.lastFrame < kFrames - 1,
            qPrintable(QStringLiteral("damage from frame 3 on, yet frame %1 was shown")
                           .arg(played.lastFrame)));
        QVERIFY2(!played.warnings.isEmpty(), "playback ended early without a reason in warnings()");
    } else {
        QVERIFY2(played.lastFrame == kFrames - 1,
            qPrintable(QStringLiteral("wanted all %1 frames, the last shown was %2 (warnings: %3)")
                           .arg(kFrames)
                           .arg(played.lastFrame)
                           .arg(played.warnings.join(", "))));
        QVERIFY2(played.warnings.isEmpty(), qPrintable(played.warnings.join(", ")));
    }
}

void FileFaults::awkwardPaths_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("spaces") << QStringLiteral("  with  spaces .gif");
    QTest::newRow("quotes") << QStringLiteral("it's \"quoted\".gif");
    QTest::newRow("non-ascii") << QStringLiteral("ünïcødé 日本語 Ωμέγα.gif");
    QTest::newRow("shell characters")
        << QStringLiteral("$(touch pwned) `touch pwned`; | & > *.gif");
    QTest::newRow("backslash and newline") << QStringLiteral("back\\slash\nnew line.gif");
    QTest::newRow("leading dash") << QStringLiteral("-rf.gif");
}

void FileFaults::awkwardPaths()
{
    QFETCH(QString, name);

    const QString path = dir_.filePath(name);
    QVERIFY2(writeFile(path, smallGif()), qPrintable(path));
    for (const bool preload : {false, true}) {
        Quorvel player;
        player.setPreloadSwitch(preload);
        QVERIFY2(player.LoadFile(path),
            qPrintable(QStringLiteral("\"%1\": %2").arg(path, player.lastErrorString())));
        QCOMPARE(player.pixelWidth(), 3);
    }
    QVERIFY2(
        !QFile::exists(dir_.filePath("pwned")) && !QFile::exists("pwned"), "a shell ran the path");
}

void FileFaults::longestPath()
{
    // Nested folders of 200-byte names up to the longest path the system
    // takes (PATH_MAX bytes with the terminating zero), the file name
    // filling the rest.
    QByteArray path = QFile::encodeName(dir_.path());
    const QByteArray folder(200, 'd');
    while (path.size() + 1 + folder.size() + 1 + 100 < PATH_MAX - 1) {
        path += '/' + folder;
        QVERIFY2(::mkdir(path.constData(), 0700) == 0, std::strerror(errno));
    }
    const qsizetype nameLength = PATH_MAX - 1 - path.size() - 1;
    QVERIFY(nameLength > 4 && nameLength <= NAME_MAX);
    path += '/' + QByteArray(nameLength - 4, 'f') + ".gif";
    QCOMPARE(path.size(), qsizetype(PATH_MAX - 1));
    const QString name = QFile::decodeName(path);
    QVERIFY2(writeFile(name, smallGif()), "cannot write the longest path");

    for (const bool preload : {false, true}) {
        Quorvel player;
        player.setPreloadSwitch(preload);
        QVERIFY2(player.LoadFile(name), qPrintable(player.lastErrorString()));
        QCOMPARE(player.pixelWidth(), 3);
    }
    // One byte longer is refused with the system's reason.
    Quorvel player;
    QVERIFY(!player.LoadFile(name + 'x'));
    QCOMPARE(player.lastError(), Quorvel::LoadError::NameTooLong);
    QCOMPARE(player.lastErrorString(), QStringLiteral("file name too long"));
}

void FileFaults::hostileThroughWidget_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Quorvel::LoadError>("error");
    QTest::addColumn<QSize>("size"); // PixelWidth x PixelHeight afterwards

    using quorvel::test::GifBuilder;
    const QSize empty(Quorvel::kEmptySize, Quorvel::kEmptySize);
    const auto header = [](int w, int h) {
        GifBuilder gif;
        gif.header(w, h, quorvel::test::distinctColours(4));
        return gif;
    };
    QTest::newRow("bad signature")
        << QByteArray("GIF00a" + smallGif().mid(6)) << Quorvel::LoadError::NotGif << empty;
    QTest::newRow("lzw code size 12 on frame 0") << QByteArray(
        header(4, 4).image({.width = 4, .height = 4, .lzw = "xyz", .minCodeSize = 12}).trailer())
                                                 << Quorvel::LoadError::NoImageData << empty;
    QTest::newRow("65535 x 65535 screen")
        << QByteArray(header(65535, 65535).image({.indices = {1}}).trailer())
        << Quorvel::LoadError::ImageTooLarge << empty;
    QTest::newRow("65535 x 65535 frame") << QByteArray(
        header(1, 1).image({.width = 65535, .height = 65535, .indices = {1}}).trailer())
                                         << Quorvel::LoadError::ImageTooLarge << empty;
    // A frame cut short still shows what decoded: a loaded animation.
    QTest::newRow("first frame cut in its data")
        << QByteArray(header(6, 5).descriptor({.width = 6, .height = 5}).u8(2).u8(100).raw("\x84"))
        << Quorvel::LoadError::None << QSize(6, 5);
    // A canvas of no pixel, and an only frame that draws nothing, still load.
    QTest::newRow("0 x 0 canvas") << QByteArray(
        header(0, 0).image({.width = 0, .height = 0}).trailer())
                                  << Quorvel::LoadError::None << QSize(0, 0);
    QTest::newRow("only frame cut after its descriptor")
        << QByteArray(header(4, 3).descriptor({.width = 6, .height = 2}))
        << Quorvel::LoadError::None << QSize(6, 3);
    QTest::newRow("first frame past the screen") << QByteArray(
        header(2, 2)
            .image({.left = 3, .top = 1, .width = 2, .height = 2, .indices = {1, 1, 1, 1}})
            .trailer()) << Quorvel::LoadError::None
                                                 << QSize(5, 3);
}

void FileFaults::hostileThroughWidget()
{
    QFETCH(QByteArray, file);
    QFETCH(Quorvel::LoadError, error);
    QFETCH(QSize, size);

    const QString path = dir_.filePath("hostile.gif");
    QVERIFY(writeFile(path, file));
    for (const bool preload : {false, true}) {
        QuorvelManualClock clock;
        Quorvel player;
        player.setClock(&clock);
        player.setPreloadSwitch(preload);
        const bool loaded = player.LoadFile(path);
        QVERIFY2(loaded == (error == Quorvel::LoadError::None) && player.lastError() == error,
            qPrintable(QStringLiteral("%1: wanted %2, got %3 \"%4\"")
                           .arg(preload ? "preload" : "stream")
                           .arg(QVariant::fromValue(error).toString())
                           .arg(QVariant::fromValue(player.lastError()).toString())
                           .arg(player.lastErrorString())));
        QCOMPARE(QSize(player.pixelWidth(), player.pixelHeight()), size);
        QVERIFY(player.Play());
    }
}

QTEST_MAIN(FileFaults)
#include "tst_filefaults.moc"
