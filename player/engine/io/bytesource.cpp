// SPDX-License-Identifier: MIT
#include "engine/io/bytesource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorvel::core {

MemorySource::MemorySource(std::span<const std::byte> bytes)
    : bytes_(bytes)
{
}

MemorySource::MemorySource(std::vector<std::byte> owned)
    : owned_(std::move(owned))
    , bytes_(owned_)
{
}

std::int64_t MemorySource::readAt(std::uint64_t offset, std::span<std::byte> out)
{
    if (offset >= bytes_.size())
        return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return static_cast<std::int64_t>(count);
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads with pread only: nothing is mapped, so a file that shrinks while it
// plays gives short reads instead of SIGBUS.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size)
        : fd_(fd)
        , size_(size)
    {
    }

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = ::pread(
                fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }
    std::uint64_t size() const override { return size_; }
    // pread keeps no file offset, so threads may read at once.
    bool allowsConcurrentReads() const override { return true; }

private:
    FileDescriptor fd_;
    std::uint64_t size_;
};

Error errorFromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return Error::FileNotFound;
    case ENAMETOOLONG:
        return Error::NameTooLong;
    case ELOOP:
        return Error::SymlinkLoop;
    case EACCES:
    case EPERM:
        return Error::AccessDenied;
    case EISDIR:
    case ENXIO:
        return Error::NotRegularFile;
    case ENOMEM:
        return Error::OutOfMemory;
    default:
        return Error::ReadFailed;
    }
}

} // namespace

std::unique_ptr<ByteSource> openFile(
    const std::string &path, FileMode mode, const Limits &limits, ErrorInfo *error)
{
    ErrorInfo ignored;
    ErrorInfo &err = error ? *error : ignored;
    err = {};
    if (path.empty() || path.find('\0') != std::string::npos) {
        err.code = Error::FileNotFound;
        return nullptr;
    }
    // O_NONBLOCK so that opening a FIFO without a writer does not wait; the
    // type check below refuses it before any read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        err.code = errorFromErrno(errno);
        return nullptr;
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) {
        err.code = errorFromErrno(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        err.code = Error::NotRegularFile;
        return nullptr;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    if (mode == FileMode::Stream)
        return std::make_unique<FileSource>(fd.release(), size);

    if (size > limits.maxFileBytes) {
        err.code = Error::FileTooLarge;
        return nullptr;
    }
    std::vector<std::byte> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc &) {
        err.code = Error::OutOfMemory;
        return nullptr;
    }
    // The file may change size between fstat and the read: keep what was read,
    // and never read more than the limit.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            err.code = errorFromErrno(errno);
            return nullptr;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return std::make_unique<MemorySource>(std::move(bytes));
}

} // namespace quorvel::core
