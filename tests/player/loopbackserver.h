// SPDX-License-Identifier: MIT
#pragma once

// An HTTP server on the loopback address for the tests: each path answers
// with a status, headers and a body sent in pieces with pauses between them,
// and may stop partway (closing the connection, or holding it open with
// nothing more). One request per connection.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace quorvel::test {

class LoopbackServer : public QTcpServer {
public:
    enum class Then { Finish, Close, Hang }; // Close: a reset, mid-stream
    struct Route {
        QByteArray status = "200 OK";
        QByteArray body;
        QList<QByteArray> headers; // besides Content-Length and Connection
        qint64 contentLength = -2; // -2: the body's length; -1: none, the body chunked
        int pieceBytes = 1 << 30;
        int pauseMs = 0;
        qint64 stopAfter = -1; // bytes of the body sent before `then`; -1: all
        Then then = Then::Finish;
    };

    LoopbackServer() { listen(QHostAddress::LocalHost, 0); }

    void route(const QByteArray &path, Route route) { routes_.insert(path, std::move(route)); }
    QString url(const QByteArray &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path));
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onRequest(QTcpSocket *socket)
    {
        QByteArray &request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray path = words.size() > 1 ? words[1] : QByteArray();
        pending_.remove(socket);
        disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        const Route route = routes_.value(path, Route{.status = "404 Not Found", .body = "none"});
        QByteArray head = "HTTP/1.1 " + route.status + "\r\nConnection: close\r\n";
        const qint64 length = route.contentLength == -2 ? route.body.size() : route.contentLength;
        if (length >= 0)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        else
            head += "Transfer-Encoding: chunked\r\n";
        for (const QByteArray &header : route.headers)
            head += header + "\r\n";
        socket->write(head + "\r\n");
        sendFrom(socket, route, 0);
    }

    void sendFrom(QPointer<QTcpSocket> alive, const Route &route, qint64 at)
    {
        QTcpSocket *socket = alive.data();
        if (!socket)
            return;
        const qint64 end = route.stopAfter >= 0 ? route.stopAfter : route.body.size();
        if (at >= end) {
            if (route.contentLength == -1 && route.then == Then::Finish)
                socket->write("0\r\n\r\n");
            if (route.then == Then::Close)
                socket->abort();
            else if (route.then == Then::Finish)
                socket->disconnectFromHost();
            return;
        }
        const qint64 n = std::min<qint64>(route.pieceBytes, end - at);
        if (route.contentLength == -1)
            socket->write(QByteArray::number(n, 16) + "\r\n" + route.body.mid(at, n) + "\r\n");
        else
            socket->write(route.body.mid(at, n));
        socket->flush();
        QTimer::singleShot(
            route.pauseMs, socket, [this, alive, route, at, n] { sendFrom(alive, route, at + n); });
    }

    QHash<QByteArray, Route> routes_;
    QHash<QTcpSocket *, QByteArray> pending_;
};

} // namespace quorvel::test
