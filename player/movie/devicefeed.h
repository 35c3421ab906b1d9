// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/errors.h"
#include "engine/io/growingsource.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QIODevice;
class QNetworkReply;

// Reads a device as it delivers (readyRead, readChannelFinished, a reply's
// finished) into a growing source, never waiting: each turn of the event
// loop takes at most kStepBytes, in bounded pieces, so an endless device
// fails at the source's size limit with its memory near it. A device that
// delivers nothing for the stall timeout, is closed, deleted, or fails
// before its end leaves the source Failed. The device is not owned.
class DeviceFeed final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPieceBytes = 64 * 1024;
    static constexpr qint64 kStepBytes = 4 * 1024 * 1024;

    // device must be open for reading. Reading starts at its position.
    DeviceFeed(
        QIODevice *device, std::uint64_t maxBytes, int stallTimeoutMs, QObject *parent = nullptr);
    ~DeviceFeed() override;

    // Bytes read from the device before the feed began: they come first.
    void prime(const QByteArray &bytes);
    // Reads what is there now; the rest follows from the event loop.
    void start();
    void setStallTimeout(int ms);
    // Stops reading, without a signal; the source is Failed unless it had ended.
    void stop();
    // Ends the data where it stands now (complete), with ended().
    void finishHere() { complete(); }
    // A reader of the source for the decoder; it keeps the source alive.
    std::unique_ptr<quorvel::core::ByteSource> reader() const;

    const std::shared_ptr<quorvel::core::GrowingSource> &source() const { return source_; }
    bool isEnded() const { return ended_; }
    // Why the source Failed: ReadFailed (an error, an abort, a close, a
    // stall), FileTooLarge or OutOfMemory. None otherwise.
    quorvel::core::Error error() const { return error_; }
    // An HTTP error status with its text ("HTTP 404 Not Found"), or the
    // network's own words for a failed reply; empty otherwise.
    const QString &networkError() const { return networkError_; }
    // The HTTP error status that ended a reply (400 and above), 0 otherwise.
    int httpError() const { return httpError_; }
    qint64 bytesReceived() const { return qint64(source_->size()); }
    // The length the device announces, -1 when it does not.
    qint64 bytesTotal() const { return total_; }

signals:
    void arrived();
    void ended();

private:
    // Invokable so that it can be queued by name: clang-tidy 14's analyzer
    // reports the functor forms of a queued call as a leak.
    Q_INVOKABLE void pump();
    void drain();
    bool readPiece(qint64 *got);
    bool checkHttpStatus();
    void onReplyFinished();
    void fail(quorvel::core::Error error);
    void complete();

    QPointer<QIODevice> device_;
    QNetworkReply *reply_ = nullptr; // device_ as a reply, or null
    std::shared_ptr<quorvel::core::GrowingSource> source_;
    qint64 offset_ = 0; // next position to read, for devices with positions
    qint64 total_ = -1;
    bool ownPositions_ = false; // random access: read at offset_, keep the device's own position
    bool endsAtItsSize_ = false; // a file: what is there is all there is
    bool pumpQueued_ = false;
    bool ended_ = false;
    int httpError_ = 0;
    QTimer stall_;
    std::vector<char> piece_;
    quorvel::core::Error error_ = quorvel::core::Error::None;
    QString networkError_;
};
