// SPDX-License-Identifier: MIT
// Loading as data arrives. load(QIODevice *) on a QBuffer the test writes
// in pieces (ending with the trailer, closed or deleted inside a frame, or
// stalling), played on the manual clock as its frames arrive; on a FIFO and
// on an endless device. A server on the loopback address
// that this test starts, serving an animation in pieces with pauses, with a
// stall, a reset inside a frame, wrong lengths, a redirect and a 404; each
// checked for the frames loaded, the status and error at the end, and the
// signals on the way.

#include "gifbuilder.h"
#include "loopbackserver.h"

#include <quorvel/quorvelmanualclock.h>
#include <quorvel/quorvelmovie.h>

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

using quorvel::test::GifBuilder;
using quorvel::test::LoopbackServer;
using Route = LoopbackServer::Route;
using Then = LoopbackServer::Then;

namespace {

constexpr int kFrames = 12;
constexpr int kSide = 64;
constexpr int kWaitMs = 10000;

// Twelve 64 x 64 frames of noise, so that each takes some hundreds of bytes.
QByteArray animation()
{
    GifBuilder gif;
    gif.header(kSide, kSide, quorvel::test::distinctColours(16)).loop(0);
    std::uint32_t seed = 7;
    for (int f = 0; f < kFrames; ++f) {
        GifBuilder::Image image;
        image.width = image.height = kSide;
        image.minCodeSize = 4;
        image.indices.resize(std::size_t(kSide) * kSide);
        for (auto &index : image.indices) {
            seed = seed * 1664525u + 1013904223u;
            index = std::uint8_t(seed >> 28);
        }
        gif.gce(0, 5).image(image);
    }
    return gif.trailer().bytes();
}

// Where frame `frame`'s image descriptor begins (0x2C after a GCE).
qsizetype frameStart(const QByteArray &gif, int frame)
{
    qsizetype at = 0;
    for (int f = 0; f <= frame; ++f)
        at = gif.indexOf(QByteArray("\x21\xF9\x04", 3), at + 1);
    return at;
}

// A sequential device that delivers a GIF without end: its header, then a
// comment of sub-blocks that never ends.
class EndlessGif final : public QIODevice {
public:
    EndlessGif() { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return (1 << 20) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        static const QByteArray head("GIF89a\x01\x00\x01\x00\x00\x00\x00\x21\xFE", 15);
        for (qint64 i = 0; i < maxSize; ++i, ++at_) {
            const qint64 body = at_ - head.size();
            data[i] = body < 0 ? head[at_] : body % 256 == 0 ? char(255) : 'x';
        }
        return maxSize;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 at_ = 0;
};

} // namespace

class TestProgressive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fetches_data();
    void fetches();
    void growingDevice_data();
    void growingDevice();
    void playsFramesAsTheyArrive_data();
    void playsFramesAsTheyArrive();
    void largeFramesComposedAheadWhileArriving();
    void unopenedFifoIsRefusedAtOnce();
    void endlessDeviceFailsAtTheMemoryLimit();
    void localUrlsLoadAtOnce();
    void bigFileShowsFrameZeroFirst();
    void aNewLoadDropsTheFetch();

private:
    LoopbackServer server_;
    QByteArray gif_;
};

void TestProgressive::initTestCase()
{
    QVERIFY2(server_.isListening(), qPrintable(server_.errorString()));
    gif_ = animation();
    const qsizetype midFrame5 = frameStart(gif_, 5) + 100;
    server_.route("/pieces", {.body = gif_, .pieceBytes = 700, .pauseMs = 10});
    server_.route(
        "/no-length", {.body = gif_, .contentLength = -1, .pieceBytes = 4000, .pauseMs = 5});
    server_.route(
        "/moved", {.status = "302 Found", .body = "moved", .headers = {"Location: /pieces"}});
    server_.route(
        "/stall", {.body = gif_, .pieceBytes = 1000, .stopAfter = midFrame5, .then = Then::Hang});
    server_.route("/reset",
        {.body = gif_,
            .pieceBytes = 1000,
            .pauseMs = 5,
            .stopAfter = midFrame5,
            .then = Then::Close});
    server_.route("/length-short", {.body = gif_, .contentLength = midFrame5});
    server_.route("/length-long", {.body = gif_, .contentLength = gif_.size() + 500});
    server_.route("/forbidden", {.status = "403 Forbidden", .body = gif_});
}

void TestProgressive::fetches_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QuorvelMovie::Status>("status");
    QTest::addColumn<int>("frames");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("damaged");

    const qint64 size = gif_.size();
    const QString unfinished = QStringLiteral("the data could not be read to its end");
    QTest::newRow("pieces with pauses")
        << QByteArray("/pieces") << QuorvelMovie::Ready << kFrames << size << QString() << false;
    QTest::newRow("no length") << QByteArray("/no-length") << QuorvelMovie::Ready << kFrames
                               << qint64(-1) << QString() << false;
    QTest::newRow("redirect") << QByteArray("/moved") << QuorvelMovie::Ready << kFrames << size
                              << QString() << false;
    QTest::newRow("404") << QByteArray("/nothing-here") << QuorvelMovie::Error << 0 << qint64(4)
                         << QStringLiteral("HTTP 404 Not Found") << false;
    QTest::newRow("403 with a GIF body") << QByteArray("/forbidden") << QuorvelMovie::Error << 0
                                         << size << QStringLiteral("HTTP 403 Forbidden") << false;
    // Cut short inside frame 5: what arrived plays as a truncated file
    // (frame 5 shows what it holds), and the load says it failed.
    QTest::newRow("stall") << QByteArray("/stall") << QuorvelMovie::Error << 6 << size << unfinished
                           << true;
    QTest::newRow("reset inside a frame")
        << QByteArray("/reset") << QuorvelMovie::Error << 6 << size << unfinished << true;
    // The whole GIF, up to its trailer, before the connection broke.
    QTest::newRow("length longer than the body")
        << QByteArray("/length-long") << QuorvelMovie::Ready << kFrames << size + 500 << QString()
        << false;
    // The server says the file ends inside frame 5: that is the whole file,
    // truncated, as a short file on disk is: frame 5 shows what it holds.
    QTest::newRow("length shorter than the body")
        << QByteArray("/length-short") << QuorvelMovie::Ready << 6
        << qint64(frameStart(gif_, 5) + 100) << QString() << true;
}

void TestProgressive::fetches()
{
    QFETCH(QByteArray, path);
    QFETCH(QuorvelMovie::Status, status);
    QFETCH(int, frames);
    QFETCH(qint64, total);
    QFETCH(QString, errorText);
    QFETCH(bool, damaged);

    QNetworkAccessManager manager;
    QuorvelMovie movie;
    movie.setNetworkAccessManager(&manager);
    movie.setStallTimeout(300);
    QSignalSpy statuses(&movie, &QuorvelMovie::statusChanged);
    QSignalSpy progress(&movie, &QuorvelMovie::progressChanged);
    QSignalSpy errors(&movie, &QuorvelMovie::error);

    qint64 receivedAtFrame0 = -1;
    connect(&movie, &QuorvelMovie::frameChanged, this, [&] {
        if (receivedAtFrame0 < 0)
            receivedAtFrame0 = movie.bytesReceived();
    });
    // The counts frameCount() went through while the data arrived.
    QList<int> countsWhileLoading;
    connect(&movie, &QuorvelMovie::frameCountChanged, this, [&](int count) {
        if (movie.status() == QuorvelMovie::Loading)
            countsWhileLoading << count;
    });
    const QUrl url(server_.url(path));
    QVERIFY(movie.setSource(url));
    QCOMPARE(movie.source(), url);
    QCOMPARE(movie.status(), QuorvelMovie::Loading);
    QTRY_VERIFY_WITH_TIMEOUT(movie.status() != QuorvelMovie::Loading, kWaitMs);

    QVERIFY2(movie.status() == status, qPrintable(movie.lastErrorString()));
    // Served in pieces with pauses, frame 0 shows before the rest arrives,
    // and the frames are counted as they do (those that arrive together, together).
    if (path == "/pieces" || path == "/no-length") {
        QVERIFY2(receivedAtFrame0 > 0 && receivedAtFrame0 < gif_.size(),
            qPrintable(QString::number(receivedAtFrame0)));
        QVERIFY2(
            countsWhileLoading.size() >= 3, qPrintable(QString::number(countsWhileLoading.size())));
        for (qsizetype i = 1; i < countsWhileLoading.size(); ++i)
            QVERIFY(countsWhileLoading[i] > countsWhileLoading[i - 1]);
    }
    QCOMPARE(statuses.size(), 2);
    QCOMPARE(statuses.at(0).at(0).value<QuorvelMovie::Status>(), QuorvelMovie::Loading);
    QCOMPARE(statuses.at(1).at(0).value<QuorvelMovie::Status>(), status);
    QCOMPARE(movie.frameCount(), frames);
    QCOMPARE(movie.isValid(), frames > 0);
    // A network error adds the network's own words.
    QVERIFY2(errorText.isEmpty() ? movie.lastErrorString().isEmpty()
                                 : movie.lastErrorString().startsWith(errorText),
        qPrintable(movie.lastErrorString()));
    QCOMPARE(errors.size(), status == QuorvelMovie::Error ? 1 : 0);
    QCOMPARE(movie.warnings().isEmpty(), !damaged);
    if (status == QuorvelMovie::Ready) {
        QCOMPARE(movie.state(), QuorvelMovie::NotRunning);
        QCOMPARE(movie.currentFrameNumber(), 0);
        QCOMPARE(movie.bytesReceived(),
            std::min(qint64(total < 0 ? gif_.size() : total), qint64(gif_.size())));
    }
    if (total >= 0 && status == QuorvelMovie::Ready)
        QCOMPARE(movie.bytesTotal(), total);
    if (frames > 0)
        QCOMPARE(movie.currentFrameNumber(), 0);
    // The bytes received only grow, and the last report is what the movie says.
    QVERIFY(!progress.isEmpty());
    qint64 last = -1;
    for (const QList<QVariant> &report : std::as_const(progress)) {
        QVERIFY(report.at(0).toLongLong() >= last);
        last = report.at(0).toLongLong();
    }
    QCOMPARE(last, movie.bytesReceived());
}

void TestProgressive::growingDevice_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QuorvelMovie::Status>("status");
    QTest::addColumn<int>("frames");
    QTest::newRow("trailer arrives") << QStringLiteral("trailer") << QuorvelMovie::Ready << kFrames;
    // Inside frame 5: frames 0 to 4 and what frame 5 holds, and an error.
    QTest::newRow("closed inside a frame") << QStringLiteral("close") << QuorvelMovie::Error << 6;
    QTest::newRow("deleted inside a frame") << QStringLiteral("delete") << QuorvelMovie::Error << 6;
    QTest::newRow("stalls inside a frame") << QStringLiteral("stall") << QuorvelMovie::Error << 6;
}

void TestProgressive::growingDevice()
{
    QFETCH(QString, ending);
    QFETCH(QuorvelMovie::Status, status);
    QFETCH(int, frames);

    const qsizetype end
        = ending == QLatin1String("trailer") ? gif_.size() : frameStart(gif_, 5) + 100;
    auto *buffer = new QBuffer(this);
    QVERIFY(buffer->open(QIODevice::ReadWrite));
    buffer->write(gif_.left(300)); // the header and part of frame 0
    buffer->seek(0);
    QuorvelMovie movie;
    movie.setStallTimeout(ending == QLatin1String("stall") ? 100 : 30000);
    QSignalSpy statuses(&movie, &QuorvelMovie::statusChanged);
    QSignalSpy errors(&movie, &QuorvelMovie::error);
    // Frame 0 is shown while the rest arrives; a play asked for meanwhile
    // begins once all is there.
    bool shownWhileLoading = false;
    connect(&movie, &QuorvelMovie::frameChanged, this, [&](int frame) {
        if (frame == 0 && movie.status() == QuorvelMovie::Loading)
            shownWhileLoading = !movie.currentImage().isNull();
    });
    QVERIFY(movie.load(buffer));
    QCOMPARE(movie.status(), QuorvelMovie::Loading);
    QCOMPARE(movie.state(), QuorvelMovie::NotRunning);
    QCOMPARE(movie.device(), buffer);

    qsizetype written = 300;
    QTimer writer;
    writer.setInterval(2);
    connect(&writer, &QTimer::timeout, this, [&] {
        if (written < end) {
            const qsizetype n = std::min<qsizetype>(997, end - written);
            buffer->write(gif_.mid(written, n));
            written += n;
            return;
        }
        writer.stop();
        if (ending == QLatin1String("close"))
            buffer->close();
        else if (ending == QLatin1String("delete"))
            delete std::exchange(buffer, nullptr);
    });
    writer.start();
    QTRY_VERIFY_WITH_TIMEOUT(movie.status() != QuorvelMovie::Loading, kWaitMs);
    QVERIFY(shownWhileLoading);
    QCOMPARE(movie.state(), QuorvelMovie::NotRunning);
    QCOMPARE(movie.status(), status);
    QCOMPARE(statuses.size(), 2);
    QCOMPARE(movie.frameCount(), frames);
    QCOMPARE(movie.currentFrameNumber(), 0);
    QCOMPARE(errors.size(), status == QuorvelMovie::Error ? 1 : 0);
    QCOMPARE(movie.lastErrorString(),
        status == QuorvelMovie::Error ? QStringLiteral("the data could not be read to its end")
                                      : QString());
    QCOMPARE(movie.warnings().isEmpty(), status == QuorvelMovie::Ready);
    // The same frames as the whole file's, also once the device has gone.
    delete buffer;
    QuorvelMovie whole;
    QVERIFY(whole.loadData(gif_));
    for (int frame = 0; frame < frames - (status == QuorvelMovie::Ready ? 0 : 1); ++frame) {
        QVERIFY(movie.jumpToFrame(frame));
        QVERIFY(whole.jumpToFrame(frame));
        QCOMPARE(movie.currentImage(), whole.currentImage());
    }
}

void TestProgressive::playsFramesAsTheyArrive_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("trailer arrives") << QStringLiteral("trailer");
    QTest::newRow("closed inside frame 5") << QStringLiteral("close");
    QTest::newRow("deleted inside frame 5") << QStringLiteral("delete");
    QTest::newRow("stalls inside frame 5") << QStringLiteral("stall");
}

void TestProgressive::playsFramesAsTheyArrive()
{
    QFETCH(QString, ending);
    // Each frame shows for 50 ms on the manual clock; the buffer grows when
    // the test writes to it (its readyRead is queued: processEvents()).
    QuorvelManualClock clock;
    auto *buffer = new QBuffer(this);
    QVERIFY(buffer->open(QIODevice::ReadWrite));
    qsizetype written = 0;
    // In pieces of a fifth of a frame or so, each read before the next.
    auto writeUpTo = [&](qsizetype end) {
        while (written < end) {
            const qsizetype n = std::min<qsizetype>(500, end - written);
            buffer->write(gif_.mid(written, n));
            written += n;
            QCoreApplication::processEvents();
        }
    };
    writeUpTo(frameStart(gif_, 0) + 40); // the header and part of frame 0
    buffer->seek(0);
    QuorvelMovie movie;
    movie.setClock(&clock);
    movie.setStallTimeout(ending == QLatin1String("stall") ? 100 : 30000);
    QSignalSpy counts(&movie, &QuorvelMovie::frameCountChanged);
    QSignalSpy shown(&movie, &QuorvelMovie::frameChanged);
    QSignalSpy damaged(&movie, &QuorvelMovie::damaged);
    QSignalSpy finished(&movie, &QuorvelMovie::finished);
    QVERIFY(movie.load(buffer));
    QCOMPARE(movie.status(), QuorvelMovie::Loading);
    QVERIFY(!movie.isValid());
    QCOMPARE(movie.frameCount(), 0);
    QVERIFY(!movie.jumpToFrame(0));
    movie.start(); // remembered until frame 0 is there
    QCOMPARE(movie.state(), QuorvelMovie::NotRunning);

    // Frames 0 and 1 whole, frame 2 begun: two frames, playing from frame 0.
    writeUpTo(frameStart(gif_, 2) + 50);
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), 2);
    QCOMPARE(movie.state(), QuorvelMovie::Running);
    QCOMPARE(movie.currentFrameNumber(), 0);
    QCOMPARE(movie.status(), QuorvelMovie::Loading);
    QVERIFY(!movie.jumpToFrame(2));
    clock.advance(50);
    QCOMPARE(movie.currentFrameNumber(), 1);
    // Frame 2 has not all arrived: frame 1 stays, and nothing is damaged.
    clock.advance(50);
    clock.advance(50);
    QCOMPARE(movie.currentFrameNumber(), 1);
    QCOMPARE(movie.state(), QuorvelMovie::Running);
    QVERIFY(damaged.isEmpty());
    // It is shown as soon as it has, and timed from then.
    writeUpTo(frameStart(gif_, 5) + 100);
    QCOMPARE(movie.frameCount(), 5);
    QCOMPARE(movie.currentFrameNumber(), 2);
    clock.advance(49);
    QCOMPARE(movie.currentFrameNumber(), 2);
    clock.advance(1);
    QCOMPARE(movie.currentFrameNumber(), 3);
    clock.advance(50);
    clock.advance(50);
    QCOMPARE(movie.currentFrameNumber(), 4);
    // Jumps reach what has arrived.
    QVERIFY(movie.jumpToFrame(1));
    QVERIFY(!movie.jumpToFrame(5));
    QVERIFY(movie.jumpToFrame(4));
    clock.advance(50);
    QCOMPARE(movie.currentFrameNumber(), 4);

    // One count more with each frame, and each frame shown as it came
    // (frame 0 twice: loaded, then started), then the jumps.
    QList<int> growth;
    for (const QList<QVariant> &count : std::as_const(counts))
        growth << count.at(0).toInt();
    QCOMPARE(growth, (QList<int>{1, 2, 3, 4, 5}));
    QList<int> frames;
    for (const QList<QVariant> &frame : std::as_const(shown))
        frames << frame.at(0).toInt();
    QCOMPARE(frames, (QList<int>{0, 0, 1, 2, 3, 4, 1, 4}));

    if (ending == QLatin1String("trailer")) {
        writeUpTo(gif_.size());
        QCOMPARE(movie.status(), QuorvelMovie::Ready);
        QCOMPARE(movie.frameCount(), kFrames);
        QCOMPARE(movie.currentFrameNumber(), 5);
        for (int frame = 6; frame < kFrames; ++frame) {
            clock.advance(50);
            QCOMPARE(movie.currentFrameNumber(), frame);
        }
        // Played forever, as its loop says.
        clock.advance(50);
        QCOMPARE(movie.currentFrameNumber(), 0);
        QCOMPARE(movie.lastError(), QuorvelMovie::LoadError::None);
        QVERIFY(movie.warnings().isEmpty());
        QVERIFY(damaged.isEmpty());
    } else {
        if (ending == QLatin1String("close"))
            buffer->close();
        else if (ending == QLatin1String("delete"))
            delete std::exchange(buffer, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(movie.status() != QuorvelMovie::Loading, kWaitMs);
        // What frame 5 holds is shown at once, and the animation ends there.
        QCOMPARE(movie.status(), QuorvelMovie::Error);
        QCOMPARE(movie.lastErrorString(), QStringLiteral("the data could not be read to its end"));
        QCOMPARE(movie.frameCount(), 6);
        QCOMPARE(movie.currentFrameNumber(), 5);
        QCOMPARE(damaged.size(), 1);
        clock.advance(50);
        QCOMPARE(movie.state(), QuorvelMovie::NotRunning);
        QCOMPARE(finished.size(), 1);
    }
    delete buffer;
}

void TestProgressive::largeFramesComposedAheadWhileArriving()
{
    // Frames large enough to be composited ahead on a worker while the data
    // still arrives: each shown as the whole file shows it.
    constexpr int kLargeSide = 512;
    constexpr int kLargeFrames = 5;
    GifBuilder builder;
    builder.header(kLargeSide, kLargeSide, quorvel::test::distinctColours(4)).loop(0);
    for (int f = 0; f < kLargeFrames; ++f) {
        GifBuilder::Image image;
        image.width = image.height = kLargeSide;
        image.indices.resize(std::size_t(kLargeSide) * kLargeSide);
        for (std::size_t p = 0; p < image.indices.size(); ++p)
            image.indices[p] = std::uint8_t((p / std::size_t(7 + f) + p % 5) % 4);
        builder.gce(0, 10).image(image);
    }
    const QByteArray gif = builder.trailer().bytes();
    QuorvelMovie whole;
    QVERIFY(whole.loadData(gif));

    QuorvelManualClock clock;
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    qsizetype written = 0;
    auto writeUpTo = [&](qsizetype end) {
        while (written < end) {
            const qsizetype n = std::min<qsizetype>(20000, end - written);
            buffer.write(gif.mid(written, n));
            written += n;
            QCoreApplication::processEvents();
        }
    };
    writeUpTo(100);
    buffer.seek(0);
    QuorvelMovie movie;
    movie.setClock(&clock);
    QVERIFY(movie.load(&buffer));
    movie.start();
    auto sameAsWhole = [&](int frame) {
        return movie.currentFrameNumber() == frame && whole.jumpToFrame(frame)
            && movie.currentImage() == whole.currentImage();
    };
    writeUpTo(frameStart(gif, 3) + 100);
    QCOMPARE(movie.frameCount(), 3);
    QVERIFY(sameAsWhole(0));
    for (int frame = 1; frame < 3; ++frame) {
        clock.advance(100);
        QVERIFY2(sameAsWhole(frame), qPrintable(QString::number(frame)));
    }
    clock.advance(100); // frame 3 has not arrived: frame 2 stays
    QVERIFY(sameAsWhole(2));
    writeUpTo(gif.size());
    QCOMPARE(movie.status(), QuorvelMovie::Ready);
    QCOMPARE(movie.frameCount(), kLargeFrames);
    QVERIFY(sameAsWhole(3));
    clock.advance(100);
    QVERIFY(sameAsWhole(4));
    clock.advance(100);
    QVERIFY(sameAsWhole(0));
    QVERIFY(movie.warnings().isEmpty());
}

void TestProgressive::unopenedFifoIsRefusedAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    QFile fifo(path);
    QuorvelMovie movie;
    QVERIFY(!movie.load(&fifo));
    QCOMPARE(movie.lastError(), QuorvelMovie::LoadError::NotRegularFile);
    QCOMPARE(movie.status(), QuorvelMovie::Error);
    QVERIFY(!fifo.isOpen());
}

void TestProgressive::endlessDeviceFailsAtTheMemoryLimit()
{
    // A GIF whose comment never ends: its scan goes on as long as the data
    // does, and the data fails at the limit.
    EndlessGif endless;
    QuorvelMovie movie;
    movie.setMemoryLimit(24 * 1024 * 1024);
    QVERIFY(movie.load(&endless));
    QCOMPARE(movie.status(), QuorvelMovie::Loading);
    QTRY_VERIFY_WITH_TIMEOUT(movie.status() != QuorvelMovie::Loading, kWaitMs);
    QCOMPARE(movie.lastError(), QuorvelMovie::LoadError::FileTooLarge);
    QVERIFY(!movie.isValid());
    QVERIFY(movie.bytesReceived() <= 24 * 1024 * 1024);
    // Zeros without end, as /dev/zero opened by the program gives them, are
    // no GIF from their first bytes on.
    QFile zero(QStringLiteral("/dev/zero"));
    if (!zero.open(QIODevice::ReadOnly))
        QSKIP("no /dev/zero here");
    QVERIFY(!movie.load(&zero));
    QCOMPARE(movie.lastError(), QuorvelMovie::LoadError::NotGif);
    QCOMPARE(movie.status(), QuorvelMovie::Error);
}

void TestProgressive::localUrlsLoadAtOnce()
{
    const QString path = QStringLiteral(QUORVEL_PLAYER_FIXTURES "/timing-forever.gif");
    QuorvelMovie movie;
    QSignalSpy statuses(&movie, &QuorvelMovie::statusChanged);
    QVERIFY(movie.setSource(QUrl::fromLocalFile(path)));
    QCOMPARE(movie.status(), QuorvelMovie::Ready);
    QVERIFY(movie.isValid());
    QCOMPARE(movie.fileName(), path);
    QVERIFY(!movie.setSource(QUrl::fromLocalFile(path + QStringLiteral(".absent"))));
    QCOMPARE(movie.status(), QuorvelMovie::Error);
    QCOMPARE(movie.lastError(), QuorvelMovie::LoadError::FileNotFound);
    QVERIFY(movie.setSource(QUrl()));
    QCOMPARE(movie.status(), QuorvelMovie::Null);
    QVERIFY(!movie.isValid());
    QCOMPARE(statuses.size(), 3);
}

void TestProgressive::bigFileShowsFrameZeroFirst()
{
    // Larger than what a load scans before it returns: frame 0 and the size
    // are there on return, and the frames count up as the scan goes on in
    // steps on the event loop. A play that gets ahead of it waits.
    constexpr int kBigFrames = 300;
    constexpr int kBigSide = 128;
    GifBuilder gif;
    gif.header(kBigSide, kBigSide, quorvel::test::distinctColours(128)).loop(0);
    std::uint32_t seed = 11;
    for (int f = 0; f < kBigFrames; ++f) {
        GifBuilder::Image image;
        image.width = image.height = kBigSide;
        image.minCodeSize = 7;
        image.indices.resize(std::size_t(kBigSide) * kBigSide);
        for (auto &index : image.indices) {
            seed = seed * 1664525u + 1013904223u;
            index = std::uint8_t(seed >> 25);
        }
        gif.gce(0, 2).image(image);
    }
    const QByteArray bytes = gif.trailer().bytes();
    QVERIFY(bytes.size() > 9 * 1024 * 1024 / 2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.gif"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    QuorvelManualClock clock;
    QuorvelMovie movie;
    movie.setClock(&clock);
    QSignalSpy counts(&movie, &QuorvelMovie::frameCountChanged);
    QSignalSpy damaged(&movie, &QuorvelMovie::damaged);
    QVERIFY(movie.setFileName(path));
    QCOMPARE(movie.frameSize(), QSize(kBigSide, kBigSide));
    QCOMPARE(movie.currentFrameNumber(), 0);
    QCOMPARE(movie.status(), QuorvelMovie::Ready);
    const int atReturn = movie.frameCount();
    QVERIFY2(atReturn >= 1 && atReturn < kBigFrames, qPrintable(QString::number(atReturn)));
    // Played past what is scanned without the event loop: the last frame
    // counted stays, undamaged.
    movie.start();
    for (int i = 0; i < atReturn + 5; ++i)
        clock.advance(20);
    QCOMPARE(movie.currentFrameNumber(), atReturn - 1);
    QCOMPARE(movie.state(), QuorvelMovie::Running);
    QVERIFY(damaged.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(movie.frameCount(), kBigFrames, kWaitMs);
    // Shown on at once when the frames that follow were counted.
    QCOMPARE(movie.currentFrameNumber(), atReturn);
    int last = 0;
    for (const QList<QVariant> &count : std::as_const(counts)) {
        QVERIFY(count.at(0).toInt() > last);
        last = count.at(0).toInt();
    }
    QCOMPARE(last, kBigFrames);
    QVERIFY(movie.jumpToFrame(kBigFrames - 1));
    QVERIFY(movie.warnings().isEmpty());
    QVERIFY(damaged.isEmpty());
}

void TestProgressive::aNewLoadDropsTheFetch()
{
    // A manager of the test's own, deleted while the event loop still runs:
    // Qt's HTTP thread then frees the dropped connection (the thread's
    // default manager lives until the application ends, when a connection
    // left open leaks Qt's own objects under LeakSanitizer).
    QNetworkAccessManager manager;
    QuorvelMovie movie;
    movie.setNetworkAccessManager(&manager);
    QSignalSpy statuses(&movie, &QuorvelMovie::statusChanged);
    QVERIFY(movie.setSource(QUrl(server_.url("/stall"))));
    QVERIFY(movie.loadData(gif_));
    QCOMPARE(movie.status(), QuorvelMovie::Ready);
    QCOMPARE(movie.source(), QUrl());
    // Nothing from the dropped fetch arrives later (the stall would end it).
    movie.setStallTimeout(50);
    QTest::qWait(200);
    QCOMPARE(movie.status(), QuorvelMovie::Ready);
    QCOMPARE(movie.frameCount(), kFrames);
    QCOMPARE(statuses.size(), 2);
}

QTEST_MAIN(TestProgressive)
#include "tst_progressive.moc"
