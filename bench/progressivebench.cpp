// SPDX-License-Identifier: MIT
#include "progressivebench.h"

#include <quorvel/quorvelmovie.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// 64 KiB every 10 ms: 6.4 MB/s, a fast home connection.
constexpr qsizetype kPieceBytes = 64 * 1024;
constexpr int kPieceMs = 10;
constexpr int kGiveUpMs = 120'000;

// Serves one file to every request, from the first byte on at the fixed
// rate; firstByte starts when the body's first piece is written.
class RateServer : public QTcpServer {
public:
    explicit RateServer(QByteArray body)
        : body_(std::move(body))
    {
        listen(QHostAddress::LocalHost, 0);
    }
    QElapsedTimer firstByte;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n") || socket->property("served").toBool())
                return;
            socket->setProperty("served", true);
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: image/gif\r\n"
                          "Content-Length: "
                + QByteArray::number(body_.size()) + "\r\n\r\n");
            firstByte.start();
            send(socket, 0);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void send(QPointer<QTcpSocket> alive, qsizetype at)
    {
        QTcpSocket *socket = alive.data();
        if (!socket)
            return;
        if (at >= body_.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(body_.mid(at, kPieceBytes));
        QTimer::singleShot(kPieceMs, socket, [this, alive, at] { send(alive, at + kPieceBytes); });
    }

    QByteArray body_;
};

// Runs the event loop until done() or the give-up time; the milliseconds
// from the first byte, or -1.
template <typename Arm> double untilFirstFrame(RateServer &server, Arm arm)
{
    QEventLoop loop;
    double ms = -1;
    auto done = [&] {
        if (ms < 0 && server.firstByte.isValid())
            ms = double(server.firstByte.nsecsElapsed()) / 1e6;
        loop.quit();
    };
    auto stop = [&] { loop.quit(); };
    arm(done, stop);
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ms;
}

} // namespace

int ProgressiveBench::child(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("error cannot read %s\n", path.c_str());
        return 1;
    }
    const QByteArray body = file.readAll();
    QNetworkAccessManager manager;
    {
        RateServer server(body);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/anim.gif").arg(server.serverPort()));
        QuorvelMovie movie;
        movie.setNetworkAccessManager(&manager);
        const double ours = untilFirstFrame(server, [&](auto done, auto stop) {
            QObject::connect(&movie, &QuorvelMovie::frameChanged, done);
            QObject::connect(&movie, &QuorvelMovie::statusChanged, [stop](QuorvelMovie::Status s) {
                if (s == QuorvelMovie::Error)
                    stop();
            });
            movie.setSource(url);
        });
        if (ours < 0)
            std::printf("error %s\n", movie.lastErrorString().toStdString().c_str());
        std::printf("figure progressive_ms %.3f\n", ours);
        movie.setSource(QUrl());
    }
    {
        RateServer server(body);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/anim.gif").arg(server.serverPort()));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        std::unique_ptr<QMovie> movie;
        const double theirs = untilFirstFrame(server, [&](auto done, auto stop) {
            movie = std::make_unique<QMovie>(reply.get(), QByteArray("gif"));
            QObject::connect(movie.get(), &QMovie::frameChanged, done);
            // QMovie gives up on a device that has no frame yet: one more
            // try with each piece, until the reply ends.
            QObject::connect(reply.get(), &QIODevice::readyRead, movie.get(), [&movie] {
                if (movie->state() == QMovie::NotRunning)
                    movie->start();
            });
            // Once all is sent it gets a second more, so that a frame shown
            // only from the whole file is counted too.
            QObject::connect(reply.get(), &QNetworkReply::finished, [stop, &movie] {
                if (movie->state() == QMovie::NotRunning)
                    movie->start();
                QTimer::singleShot(1000, stop);
            });
            movie->start();
        });
        std::printf("figure qmovie_progressive_ms %.3f\n", theirs);
        std::printf("figure file_bytes %lld\n", static_cast<long long>(body.size()));
        movie.reset();
        reply->abort();
    }
    std::fflush(stdout);
    return 0;
}
