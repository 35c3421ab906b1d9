// SPDX-License-Identifier: MIT
#include "movie/devicefeed.h"

#include <QFileDevice>
#include <QNetworkReply>

namespace core = quorvel::core;

// Moves bytes from a Qt device into a growing source that decoders read through reader(). start()
// and the device's signals lead to pump() or drain(), which both read through readPiece(). The
// first call of fail() or complete() settles the outcome, stops the stall timer and emits ended();
// once ended_ is set, nothing more is read. prime() has to come before start(), because the source
// is only ever appended to.
DeviceFeed::DeviceFeed(
    QIODevice *device, std::uint64_t maxBytes, int stallTimeoutMs, QObject *parent)
    : QObject(parent)
    , device_(device)
    , reply_(qobject_cast<QNetworkReply *>(device))
    , source_(std::make_shared<core::GrowingSource>(maxBytes))
    , piece_(std::size_t(kPieceBytes))
{
    stall_.setSingleShot(true);
    setStallTimeout(stallTimeoutMs);
    connect(&stall_, &QTimer::timeout, this, [this] { fail(core::Error::ReadFailed); });
    if (!device->isSequential()) {
        ownPositions_ = true;
        offset_ = device->pos();
        endsAtItsSize_ = qobject_cast<QFileDevice *>(device) != nullptr;
        // Counts only what lies past the starting position: a 1000-byte file at position 200 has a
        // total of 800.
        if (endsAtItsSize_)
            total_ = std::max<qint64>(device->size() - offset_, 0);
    }
    connect(device, &QIODevice::readyRead, this, &DeviceFeed::pump);
    connect(device, &QIODevice::readChannelFinished, this, [this] {
        // Takes what is still buffered first, since nothing is read once the outcome is settled.
        drain();
        // A reply says how it ended in finished(), which follows.
        if (!reply_)
            complete();
    });
    // This signal comes before the device closes, so its remaining bytes can still be read.
    connect(device, &QIODevice::aboutToClose, this, [this] {
        drain();
        fail(core::Error::ReadFailed);
    });
    // Only the QObject part of the device is left by now, so this path must not drain.
    connect(device, &QObject::destroyed, this, [this] {
        device_ = nullptr;
        fail(core::Error::ReadFailed);
    });
    if (reply_) {
        connect(reply_, &QNetworkReply::finished, this, &DeviceFeed::onReplyFinished);
        connect(reply_, &QNetworkReply::downloadProgress, this,
            [this](qint64, qint64 total) { total_ = total > 0 ? total : -1; });
    }
}

DeviceFeed::~DeviceFeed()
{
    // The source outlives the feed where a decoder still reads it.
    source_->finish(core::GrowingSource::End::Failed);
}

std::unique_ptr<core::ByteSource> DeviceFeed::reader() const
{
    return std::make_unique<core::SharedGrowingReader>(source_);
}

void DeviceFeed::stop()
{
    if (device_)
        device_->disconnect(this);
    // Set here and not through fail(), so error_ stays as it was; a pump() still queued returns at
    // its isEnded() check.
    ended_ = true;
    stall_.stop();
    source_->finish(core::GrowingSource::End::Failed);
}

void DeviceFeed::setStallTimeout(int ms)
{
    // Zero or a negative value becomes 1 ms.
    stall_.setInterval(std::max(ms, 1));
    if (stall_.isActive())
        stall_.start();
}

void DeviceFeed::prime(const QByteArray &bytes)
{
    if (source_->append(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))))
        != core::GrowingSource::Appended::Yes)
        fail(core::Error::FileTooLarge);
    // The primed bytes lie before the device's position, so they are added: 800 left and 200
    // primed make 1000. An unknown total stays -1.
    if (total_ >= 0)
        total_ += bytes.size();
}

void DeviceFeed::start()
{
    if (!endsAtItsSize_)
        stall_.start();
    pump();
    // A reply that had finished before the feed connected to it will not emit finished() again.
    if (reply_ && reply_->isFinished())
        onReplyFinished();
}

bool DeviceFeed::checkHttpStatus()
{
    if (!reply_)
        return true;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Before the headers arrive there is no status, which passes for now; pump() and drain() ask
    // again on each call.
    if (!status.isValid() || status.toInt() < 400)
        return true;
    // The body of an error page is never taken for the animation.
    httpError_ = status.toInt();
    // Filled in before fail(), whose ended() signal lets handlers read it at once.
    networkError_
        = QStringLiteral("HTTP %1 %2")
              .arg(status.toInt())
              .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    // Without a reason phrase the text would end in a space.
    networkError_ = networkError_.trimmed();
    fail(core::Error::ReadFailed);
    return false;
}

// Returns false only when it has ended the feed with an error. True with *got at 0 means there is
// nothing to read now, which is not yet an end.
bool DeviceFeed::readPiece(qint64 *got)
{
    *got = 0;
    QIODevice *device = device_;
    if (!device || !device->isOpen())
        return true;
    // A device with positions is read at the feed's own, in case someone
    // moved it; after the read it stays at the end of what was read, where
    // a QBuffer's writer appends.
    if (ownPositions_ && device->pos() != offset_ && !device->seek(offset_)) {
        fail(core::Error::ReadFailed);
        return false;
    }
    const qint64 n = device->read(piece_.data(), kPieceBytes);
    if (n < 0) {
        // A sequential device's end reads as -1 too; its signals say how it
        // ended. A file's -1 is its error.
        const auto *file = qobject_cast<const QFileDevice *>(device);
        if (file && file->error() != QFileDevice::NoError) {
            fail(core::Error::ReadFailed);
            return false;
        }
        return true;
    }
    if (n == 0)
        return true;
    switch (source_->append(std::as_bytes(std::span(piece_.data(), std::size_t(n))))) {
    case core::GrowingSource::Appended::Yes:
        break;
    case core::GrowingSource::Appended::TooLarge:
        fail(core::Error::FileTooLarge);
        return false;
    case core::GrowingSource::Appended::OutOfMemory:
        fail(core::Error::OutOfMemory);
        return false;
    }
    // Moves on only after the append succeeded, so it matches what the source holds of this
    // device.
    offset_ += n;
    *got = n;
    return true;
}

void DeviceFeed::pump()
{
    // Cleared before any return, so that a later step can be queued again.
    pumpQueued_ = false;
    if (isEnded() || !checkHttpStatus())
        return;
    if (reply_ && total_ < 0) {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            total_ = length.toLongLong();
    }
    qint64 step = 0;
    qint64 got = 0;
    // Full pieces reach the limit after 64 reads; short ones can overshoot it by less than one
    // piece.
    while (step < kStepBytes) {
        if (!readPiece(&got))
            return;
        if (got == 0)
            break;
        step += got;
    }
    if (step > 0) {
        // Restarts the timer only where it runs: start() leaves it off for files.
        if (stall_.isActive())
            stall_.start();
        emit arrived();
    }
    // A handler of arrived() may have called stop() or finishHere().
    if (isEnded())
        return;
    if (step >= kStepBytes) {
        // More may be there at once: the next step on the next turn, so the
        // thread keeps serving its events.
        if (!pumpQueued_) {
            pumpQueued_ = true;
            QMetaObject::invokeMethod(this, "pump", Qt::QueuedConnection);
        }
    } else if (QIODevice *device = device_; endsAtItsSize_ && device && offset_ >= device->size()) {
        complete();
    }
}

// Unlike pump(), this has no step limit, because its callers settle the outcome right after it.
// The source's own size limit still bounds the loop.
void DeviceFeed::drain()
{
    if (isEnded() || !checkHttpStatus())
        return;
    qint64 got = 0;
    bool any = false;
    do {
        if (!readPiece(&got))
            break;
        any = any || got > 0;
    } while (got > 0);
    if (any)
        emit arrived();
}

void DeviceFeed::onReplyFinished()
{
    drain();
    // An HTTP error status or a full source has already ended the feed in drain(); the reply's own
    // error text must not replace that reason.
    if (isEnded())
        return;
    if (reply_->error() != QNetworkReply::NoError) {
        networkError_ = reply_->errorString();
        fail(core::Error::ReadFailed);
        return;
    }
    complete();
}

void DeviceFeed::fail(core::Error error)
{
    if (isEnded())
        return;
    // The state and the source are settled before ended() is emitted, so its handlers see the
    // final outcome.
    ended_ = true;
    error_ = error;
    stall_.stop();
    source_->finish(core::GrowingSource::End::Failed);
    emit ended();
}

void DeviceFeed::complete()
{
    if (isEnded())
        return;
    ended_ = true;
    stall_.stop();
    source_->finish(core::GrowingSource::End::Complete);
    emit ended();
}
