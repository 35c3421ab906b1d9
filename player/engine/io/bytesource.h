// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/errors.h"
#include "engine/gif/limits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel::core {

// Random-access input for the decoder. Reads are positioned (no shared file
// offset) so a source never has to be memory-mapped.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to out.size() bytes starting at offset into out. Returns the
    // number of bytes read: fewer than asked (possibly 0) means the data ends
    // there. Returns -1 on a read error, and kNotYet when none of the bytes
    // at offset has arrived but they may still come (a GrowingSource).
    static constexpr std::int64_t kNotYet = -2;
    virtual std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) = 0;

    // The size the source had when it was opened. A file source may shrink
    // later; readAt then returns short reads, which the decoder treats as the
    // end of the data.
    virtual std::uint64_t size() const = 0;

    // True for a source whose bytes are still arriving (a GrowingSource):
    // size() is then what has arrived so far, and says nothing of how large
    // buffers for it should be.
    virtual bool grows() const { return false; }

    // True when readAt may be called from several threads at once. The
    // parallel decoder then reads each frame's data on the thread that
    // decodes it; otherwise every read stays on the thread that called the
    // decoder. Memory and file sources allow it.
    virtual bool allowsConcurrentReads() const { return false; }

    // The whole source, when it lies in memory that stays as it is while the
    // source lives: readers then read it where it lies instead of copying it
    // in chunks. Empty otherwise.
    virtual std::span<const std::byte> contiguousBytes() const { return {}; }
};

// Bytes in memory. The view variant does not own the bytes: they must outlive
// the source. The owning variant keeps its vector.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::byte> bytes);
    explicit MemorySource(std::vector<std::byte> owned);
    MemorySource(const MemorySource &) = delete;
    MemorySource &operator=(const MemorySource &) = delete;

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override;
    std::uint64_t size() const override { return bytes_.size(); }
    bool allowsConcurrentReads() const override { return true; }
    std::span<const std::byte> contiguousBytes() const override { return bytes_; }
    std::span<const std::byte> bytes() const { return bytes_; }

private:
    std::vector<std::byte> owned_;
    std::span<const std::byte> bytes_;
};

enum class FileMode : std::uint8_t {
    Stream, // keep the file open and read frames from it as they are needed
    Preload, // copy the whole file into memory now; later changes on disk do not matter
};

// Opens path (bytes as the OS takes them: UTF-8 on Linux) read-only. Refuses
// anything that is not a regular file without reading from it (a FIFO or
// /dev/zero never blocks the call). In Preload mode the file is read whole,
// up to limits.maxFileBytes, and the file is closed again.
// On failure returns nullptr and sets *error (FileNotFound, AccessDenied,
// NotRegularFile, ReadFailed, FileTooLarge, NameTooLong, SymlinkLoop,
// OutOfMemory).
std::unique_ptr<ByteSource> openFile(
    const std::string &path, FileMode mode, const Limits &limits, ErrorInfo *error);

} // namespace quorvel::core
