// SPDX-License-Identifier: MIT
#include "engine/io/bytesource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

// A whole file read into anonymous memory. The memory is mapped, not taken
// from a std::vector, so that it is not zero-filled before the read; large
// files get transparent huge pages where the kernel offers them, which
// takes most of the page faults out of the read.
class PreloadedSource final : public ByteSource {
public:
    static std::unique_ptr<PreloadedSource> create(std::size_t capacity)
    {
        constexpr std::size_t kHugePage = std::size_t(2) << 20;
        const std::size_t mapped = std::max<std::size_t>(capacity, 1);
        void *memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED)
            return nullptr;
        if (mapped >= kHugePage)
            ::madvise(memory, mapped, MADV_HUGEPAGE);
        return std::unique_ptr<PreloadedSource>(
            new PreloadedSource(static_cast<std::byte *>(memory), mapped));
    }
    ~PreloadedSource() override { ::munmap(memory_, mapped_); }
    PreloadedSource(const PreloadedSource &) = delete;
    PreloadedSource &operator=(const PreloadedSource &) = delete;

    std::byte *data() { return memory_; }
    void setSize(std::size_t size) { size_ = size; }

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        if (offset >= size_)
            return 0;
        const std::size_t count = std::min<std::uint64_t>(out.size(), size_ - offset);
        std::memcpy(out.data(), memory_ + offset, count);
        return static_cast<std::int64_t>(count);
    }
    std::uint64_t size() const override { return size_; }
    bool allowsConcurrentReads() const override { return true; }
    std::span<const std::byte> contiguousBytes() const override { return {memory_, size_}; }

private:
    PreloadedSource(std::byte *memory, std::size_t mapped)
        : memory_(memory)
        , mapped_(mapped)
    {
    }

    std::byte *memory_;
    std::size_t mapped_;
    std::size_t size_ = 0;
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
    std::unique_ptr<PreloadedSource> source
        = PreloadedSource::create(static_cast<std::size_t>(size));
    if (!source) {
        err.code = Error::OutOfMemory;
        return nullptr;
    }
    // The file may change size between fstat and the read: keep what was read,
    // and never read more than the limit.
    const auto wanted = static_cast<std::size_t>(size);
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t got = ::read(fd.get(), source->data() + done, wanted - done);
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
    source->setSize(done);
    return source;
}

} // namespace quorvel::core
