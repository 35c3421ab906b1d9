// SPDX-License-Identifier: MIT
// Fetching over HTTP: setSource() against a server on the loopback address
// that this test starts, serving an animation in pieces with pauses, with a
// stall, a reset inside a frame, wrong lengths, a redirect and a 404; each
// checked for the frames loaded, the status and error at the end, and the
// signals on the way.

#include "gifbuilder.h"
#include "loopbackserver.h"

#include <quorvel/quorvelmovie.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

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

} // namespace

class TestProgressive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fetches_data();
    void fetches();
    void localUrlsLoadAtOnce();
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
    QTest::newRow("stall") << QByteArray("/stall") << QuorvelMovie::Error << 0 << size << unfinished
                           << false;
    QTest::newRow("reset inside a frame")
        << QByteArray("/reset") << QuorvelMovie::Error << 0 << size << unfinished << false;
    QTest::newRow("length longer than the body")
        << QByteArray("/length-long") << QuorvelMovie::Error << 0 << size + 500 << unfinished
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

    const QUrl url(server_.url(path));
    QVERIFY(movie.setSource(url));
    QCOMPARE(movie.source(), url);
    QCOMPARE(movie.status(), QuorvelMovie::Loading);
    QTRY_VERIFY_WITH_TIMEOUT(movie.status() != QuorvelMovie::Loading, kWaitMs);

    QVERIFY2(movie.status() == status, qPrintable(movie.lastErrorString()));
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
        QCOMPARE(movie.bytesReceived(), qint64(total < 0 ? gif_.size() : total));
    }
    if (total >= 0 && status == QuorvelMovie::Ready)
        QCOMPARE(movie.bytesTotal(), total);
    // The bytes received only grow, and the last report is what the movie says.
    QVERIFY(!progress.isEmpty());
    qint64 last = -1;
    for (const QList<QVariant> &report : std::as_const(progress)) {
        QVERIFY(report.at(0).toLongLong() >= last);
        last = report.at(0).toLongLong();
    }
    QCOMPARE(last, movie.bytesReceived());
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
