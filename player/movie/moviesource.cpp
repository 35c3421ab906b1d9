// SPDX-License-Identifier: MIT
#include "movie/moviesource.h"

#include "movie/bytearraysource.h"

#include "engine/gif/gifdecoder.h"
#include <QAbstractSocket>
#include <QNetworkReply>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QResource>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace core = quorvel::core;

namespace {

// A sequential device gets this long to deliver its next piece, and this
// long in all, before it counts as one that cannot be read to its end now.
constexpr int kPieceWaitMs = 5000;
constexpr qint64 kWholeWaitMs = 30000;
constexpr qint64 kReadPiece = 64 * 1024;
// The least that one readAvailable() call on a sequential device gathers before it stops with more
// set, provided the device has that much.
constexpr qsizetype kAvailableStep = 4 * 1024 * 1024;

MovieSource::Opened failed(core::Error code)
{
    MovieSource::Opened out;
    out.error.code = code;
    return out;
}

// Looks at the file system at the time of the call, after an open has failed, so a missing file is
// told from one that may not be read; whatever is neither becomes ReadFailed.
core::Error fromFileError(const QFile &file)
{
    if (!file.exists())
        return core::Error::FileNotFound;
    if (file.error() == QFileDevice::PermissionsError)
        return core::Error::AccessDenied;
    return core::Error::ReadFailed;
}

// Compiled-in resources are usually stored as they are (GIF data does not
// compress), and then their bytes are used where they lie.
MovieSource::Opened openResource(const QString &path, const core::Limits &limits)
{
    auto resource = std::make_unique<QResource>(path);
    if (!resource->isValid())
        return failed(core::Error::FileNotFound);
    // QResource finds directories as well as files, so being valid is not enough.
    if (QFileInfo(path).isDir())
        return failed(core::Error::NotRegularFile);
    // For a compressed resource size() is the packed size, which says little about what it unpacks
    // to; that case is held to the limit after unpacking instead.
    if (std::uint64_t(resource->size()) > limits.maxFileBytes
        && resource->compressionAlgorithm() == QResource::NoCompression)
        return failed(core::Error::FileTooLarge);
    QByteArray bytes;
    if (resource->compressionAlgorithm() == QResource::NoCompression) {
        // fromRawData() copies nothing, so these bytes are good only while the resource stays
        // registered. The QResource goes into the source together with them.
        bytes = QByteArray::fromRawData(
            reinterpret_cast<const char *>(resource->data()), qsizetype(resource->size()));
    } else {
        bytes = resource->uncompressedData();
        // Empty output is a failure only if there should have been some: a resource that really is
        // empty goes through.
        if (bytes.isEmpty() && resource->uncompressedSize() > 0)
            return failed(core::Error::ReadFailed);
        if (std::uint64_t(bytes.size()) > limits.maxFileBytes)
            return failed(core::Error::FileTooLarge);
    }
    MovieSource::Opened out;
    out.source = std::make_unique<ByteArraySource>(std::move(bytes), std::move(resource));
    return out;
}

// The rest of a random-access device, from its position on, into bytes.
MovieSource::Opened readRest(QIODevice *device, std::uint64_t limit, QByteArray &bytes)
{
    // A position past the end counts as nothing left: with size 100 and position 120, left is 0
    // rather than -20, which would turn into a huge number in the unsigned comparison below.
    const qint64 left = std::max<qint64>(device->size() - device->pos(), 0);
    if (std::uint64_t(left) > limit)
        return failed(core::Error::FileTooLarge);
    bytes = device->read(left);
    // read() may hand back less than asked, on an error or when the file shrank since size() was
    // taken. A partial file is not passed on as a whole one.
    if (bytes.size() < left)
        return failed(core::Error::ReadFailed);
    return {};
}

// A sequential device read into bytes until it ends, waiting for each piece.
MovieSource::Opened readToEnd(QIODevice *device, std::uint64_t limit, QByteArray &bytes)
{
    // Consulted only when a read comes back empty, so it limits the waiting, not the reading. A
    // device that keeps delivering is stopped by the byte limit instead.
    const QDeadlineTimer whole(kWholeWaitMs);
    for (;;) {
        const QByteArray piece = device->read(kReadPiece);
        if (!piece.isEmpty()) {
            bytes += piece;
            // Checked after each piece is added, so bytes outgrows the limit by at most one piece
            // before the read is given up.
            if (std::uint64_t(bytes.size()) > limit)
                return failed(core::Error::FileTooLarge);
            continue;
        }
        // A device closed in the meantime can deliver nothing more; what came before counts as its
        // whole content.
        if (!device->isOpen())
            return {};
        // The wait for one piece never runs past the overall deadline: 28 s in, it is 2000 ms
        // instead of 5000. Once the deadline has passed it is 0, and the wait is skipped.
        const qint64 wait = std::min<qint64>(kPieceWaitMs, whole.remainingTime());
        if (wait > 0 && device->waitForReadyRead(int(wait)))
            continue;
        // Nothing more came. A device at its end says so; one that
        // still says otherwise cannot be read to its end now.
        if (!device->atEnd()) {
            MovieSource::Opened out = failed(core::Error::ReadFailed);
            out.deviceUnfinished = true;
            return out;
        }
        return {};
    }
}

// Opens an unopened device for MovieSource::readAvailable (which says how).
core::Error openForReading(QIODevice *device)
{
    auto *file = qobject_cast<QFile *>(device);
    // Only paths of the real file system are examined here; a QFile on a resource or a custom file
    // engine goes straight to open().
    if (file && QFileInfo(file->fileName()).isNativePath()) {
        const QFileInfo info(file->fileName());
        if (!info.exists())
            return core::Error::FileNotFound;
        if (!info.isFile())
            return core::Error::NotRegularFile;
    }
    if (!device->open(QIODevice::ReadOnly))
        return file ? fromFileError(*file) : core::Error::ReadFailed;
    return core::Error::None;
}

// Takes all that is left in one go, so unlike readAvailableStep() it never sets more.
void readAvailableRest(QIODevice *device, const core::Limits &limits, MovieSource::Available &out)
{
    const qint64 left = std::max<qint64>(device->size() - device->pos(), 0);
    if (std::uint64_t(left) > limits.maxFileBytes) {
        out.error.code = core::Error::FileTooLarge;
        return;
    }
    out.bytes = device->read(left);
    if (out.bytes.size() < left) {
        out.error.code = core::Error::ReadFailed;
        return;
    }
    // A file holds what it holds; a buffer may grow.
    out.ended = qobject_cast<QFileDevice *>(device) != nullptr;
}

// Bounded: the rest of an endless device is read in steps.
void readAvailableStep(QIODevice *device, const core::Limits &limits, MovieSource::Available &out)
{
    // Pieces are at most 64 KiB, so a call ends with less than 4 MiB + 64 KiB, and the caller gets
    // control back in between.
    while (out.bytes.size() < kAvailableStep) {
        const qint64 ready = std::min<qint64>(device->bytesAvailable(), kReadPiece);
        // Asks for at least one byte even when bytesAvailable() says 0, so the empty result of
        // read(), not the reported count, ends the loop.
        const QByteArray piece = device->read(std::max<qint64>(ready, 1));
        if (piece.isEmpty())
            break;
        out.bytes += piece;
        // Counts this call's bytes only; a total over several calls is the caller's to keep.
        if (std::uint64_t(out.bytes.size()) > limits.maxFileBytes) {
            out.error.code = core::Error::FileTooLarge;
            return;
        }
    }
    // Can be true together with ended: a finished reply may still have megabytes buffered. A
    // caller has to read on while more is set, whatever ended says.
    out.more = out.bytes.size() >= kAvailableStep;
    const auto *reply = qobject_cast<const QNetworkReply *>(device);
    const auto *socket = qobject_cast<const QAbstractSocket *>(device);
    // Only replies and sockets can tell that they are done. Another sequential device counts as
    // ended only once it is closed.
    out.ended = !device->isOpen() || (reply && reply->isFinished())
        || (socket && socket->state() == QAbstractSocket::UnconnectedState);
}

} // namespace

// Rewrites URLs to plain names first, then picks the reader by the name: resources, then file
// systems only Qt knows, then the engine's own file source. The order matters, as a "qrc:" URL
// becomes a ":" name that the resource test must still see.
MovieSource::Opened MovieSource::openPath(
    const QString &path, bool preload, const core::Limits &limits)
{
    // The path goes to the system whole; one holding a NUL byte would name a
    // different, shorter path there.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return failed(core::Error::FileNotFound);

    QString name = path;
    if (name.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive))
        name = QLatin1Char(':') + QUrl(name).path();
    else if (name.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        name = QUrl(name).toLocalFile();
    // A URL may leave nothing to open, as a bare "file:" does.
    if (name.isEmpty())
        return failed(core::Error::FileNotFound);

    if (name.startsWith(QLatin1Char(':')))
        return openResource(name, limits);
    if (!QFileInfo(name).isNativePath()) {
        // A file system that only Qt knows (a file engine of the program's).
        QFile file(name);
        // Opened here so that the failure can be read from file; readDevice() then finds it open
        // and leaves closing it to the QFile.
        if (!file.open(QIODevice::ReadOnly))
            return failed(fromFileError(file));
        return readDevice(&file, limits);
    }
    Opened out;
    out.source = core::openFile(QFile::encodeName(name).toStdString(),
        preload ? core::FileMode::Preload : core::FileMode::Stream, limits, &out.error);
    return out;
}

MovieSource::Opened MovieSource::readDevice(QIODevice *device, const core::Limits &limits)
{
    if (!device)
        return failed(core::Error::ReadFailed);
    // A device the caller had open stays open, with its position moved on by the read; one opened
    // here is closed again on every way out.
    const bool openedHere = !device->isOpen();
    if (openedHere && !device->open(QIODevice::ReadOnly)) {
        const auto *file = qobject_cast<const QFile *>(device);
        return failed(file ? fromFileError(*file) : core::Error::ReadFailed);
    }
    struct CloseAfter {
        QIODevice *device;
        bool close;
        ~CloseAfter()
        {
            if (close)
                device->close();
        }
    } closeAfter{device, openedHere};
    if (!device->isReadable())
        return failed(core::Error::AccessDenied);

    const std::uint64_t limit = limits.maxFileBytes;
    QByteArray bytes;
    try {
        Opened read = device->isSequential() ? readToEnd(device, limit, bytes)
                                             : readRest(device, limit, bytes);
        // Returned whole rather than rebuilt from its code, so that deviceUnfinished reaches the
        // caller.
        if (read.error.code != core::Error::None)
            return read;
    } catch (const std::bad_alloc &) {
        return failed(core::Error::OutOfMemory);
    }
    Opened out;
    out.source = std::make_unique<ByteArraySource>(std::move(bytes));
    return out;
}

// Unlike readDevice(), leaves the device open, even after an error, since later calls continue
// from its position.
MovieSource::Available MovieSource::readAvailable(QIODevice *device, const core::Limits &limits)
{
    Available out;
    if (!device) {
        out.error.code = core::Error::ReadFailed;
        return out;
    }
    if (!device->isOpen()) {
        out.error.code = openForReading(device);
        if (out.error.code != core::Error::None)
            return out;
        // Set before the checks below, so a caller learns that the device was opened even when the
        // read then fails.
        out.openedHere = true;
    }
    if (!device->isReadable()) {
        out.error.code = core::Error::AccessDenied;
        return out;
    }
    try {
        if (!device->isSequential())
            readAvailableRest(device, limits, out);
        else
            readAvailableStep(device, limits, out);
    } catch (const std::bad_alloc &) {
        out.error.code = core::Error::OutOfMemory;
    }
    return out;
}

bool MovieSource::wantsMore(std::unique_ptr<core::ByteSource> bytes, const core::Limits &limits)
{
    // A header that has not all arrived yet, or no frame yet.
    constexpr std::size_t kHeaderBytes = 13;
    std::array<std::byte, 3> signature{};
    const std::int64_t start = bytes->readAt(0, signature);
    // Compares only the bytes that are there: "GI" still fits, "PN" does not, and no bytes at all
    // fit too.
    const bool gifSoFar
        = start <= 0 || std::memcmp(signature.data(), "GIF", std::size_t(start)) == 0;
    // Has to be asked before bytes is moved into the decoder.
    const bool headerShort = bytes->size() < kHeaderBytes;
    core::ErrorInfo info;
    auto decoder = core::GifDecoder::open(std::move(bytes), limits, &info);
    // NotGif is final unless the header is incomplete and matches so far: 2 bytes "GI" want more,
    // while 13 bytes that are refused do not.
    if (!decoder)
        return info.code == core::Error::NoImageData
            || (info.code == core::Error::NotGif && headerShort && gifSoFar);
    // Data that opens can still be cut off further on; the decoder then reports it as a warning,
    // not as an error.
    for (const core::Warning &warning : decoder->warnings()) {
        if (warning.kind == core::WarningKind::Truncated
            || warning.kind == core::WarningKind::ReadFailed)
            return true;
    }
    return false;
}

MovieSource::Opened MovieSource::shareData(const QByteArray &data)
{
    Opened out;
    out.source = std::make_unique<ByteArraySource>(data);
    return out;
}
