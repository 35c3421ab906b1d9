// SPDX-License-Identifier: MIT
#include "nativesavefile.h"

#include "outputdir.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr mode_t kFileMode = 0666; // narrowed by the umask, as for any new file
constexpr qsizetype kWriteChunk = 64 * 1024;

} // namespace

NativeSaveFile::NativeSaveFile(QByteArray path)
    : path_(std::move(path))
{
}

NativeSaveFile::~NativeSaveFile()
{
    cancel();
}

bool NativeSaveFile::open(OpenMode mode)
{
    if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly))
        return false;
    // One temporary name per process; one left by a process that had the
    // same id and was killed is reused.
    tempPath_ = path_ + ".tmp-" + QByteArray::number(qint64(::getpid()));
    fd_ = ::open(
        tempPath_.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd_ < 0) {
        fail(errno);
        return false;
    }
    error_ = 0;
    return QIODevice::open(mode | Unbuffered);
}

bool NativeSaveFile::commit()
{
    if (!isOpen())
        return false;
    bool ok = flushPending();
    if (ok && ::fdatasync(fd_) != 0 && errno != EINVAL) {
        fail(errno);
        ok = false;
    }
    if (::close(fd_) != 0 && ok && errno != EINTR) {
        fail(errno);
        ok = false;
    }
    fd_ = -1;
    if (ok && ::rename(tempPath_.constData(), path_.constData()) != 0) {
        fail(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(tempPath_.constData());
    QIODevice::close();
    return ok;
}

void NativeSaveFile::cancel()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(tempPath_.constData());
    }
    pending_.clear();
    if (isOpen())
        QIODevice::close();
}

qint64 NativeSaveFile::readData(char *, qint64)
{
    return -1;
}

qint64 NativeSaveFile::writeData(const char *data, qint64 size)
{
    if (error_ != 0)
        return -1;
    pending_.append(data, qsizetype(size));
    if (pending_.size() >= kWriteChunk && !flushPending())
        return -1;
    return size;
}

bool NativeSaveFile::flushPending()
{
    if (error_ != 0)
        return false;
    for (qsizetype done = 0; done < pending_.size();) {
        const ssize_t wrote
            = ::write(fd_, pending_.constData() + done, std::size_t(pending_.size() - done));
        if (wrote >= 0) {
            done += wrote;
        } else if (errno != EINTR) {
            fail(errno);
            return false;
        }
    }
    pending_.clear();
    return true;
}

void NativeSaveFile::fail(int error)
{
    if (error_ == 0) {
        error_ = error;
        setErrorString(QString::fromStdString(systemErrorText(error)));
    }
}
