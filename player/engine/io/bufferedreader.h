// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bytesource.h"
#include "engine/io/datastatus.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace quorvel::core {

// Sequential reads over a ByteSource through one reused buffer, so that the
// many small reads of a GIF's block structure cost one readAt per chunk.
class BufferedReader {
public:
    static constexpr std::size_t kDefaultChunk = 256 * 1024;

    // The buffer holds chunkBytes, or the whole source when it is smaller. A
    // source that lies in memory whole (ByteSource::contiguousBytes) is read
    // where it lies, with no buffer.
    explicit BufferedReader(ByteSource &source, std::size_t chunkBytes = kDefaultChunk);

    // Moves the read position and forgets an earlier status other than Complete;
    // nothing is read until the next read call.
    void seek(std::uint64_t position);
    // Moves the read position and drops the buffered bytes, so that the next
    // read takes them from the source again.
    void reload(std::uint64_t position);
    std::uint64_t position() const { return bufferStart_ + cursor_; }

    // Each returns false when the bytes are not all there; status() then
    // tells why. A failed read leaves the position unspecified. Bytes
    // already buffered are read inline: a GIF's structure is many reads of
    // a few bytes.
    bool readByte(std::uint8_t &out)
    {
        if (cursor_ < filled_) [[likely]] {
            out = data_[cursor_++];
            return true;
        }
        return readAcross(&out, 1) == 1;
    }
    bool read(void *out, std::size_t count)
    {
        if (count != 0 && count <= filled_ - cursor_) [[likely]] {
            std::memcpy(out, data_ + cursor_, count);
            cursor_ += count;
            return true;
        }
        return readAcross(out, count) == count;
    }
    // Reads up to count bytes and returns how many it read.
    std::size_t readUpTo(void *out, std::size_t count)
    {
        if (count != 0 && count <= filled_ - cursor_) [[likely]] {
            std::memcpy(out, data_ + cursor_, count);
            cursor_ += count;
            return count;
        }
        return readAcross(out, count);
    }
    // Skips count bytes; the end of the data shows at the next read.
    void skip(std::uint64_t count)
    {
        if (count <= filled_ - cursor_) [[likely]] {
            status_ = DataStatus::Complete; // as seek() leaves it
            cursor_ += static_cast<std::size_t>(count);
            return;
        }
        skipFar(count);
    }
    // Tells the processor that the bytes `ahead` bytes on will be read soon,
    // when they are in the buffer (a hint: it reads nothing).
    void prefetch(std::size_t ahead) const
    {
        if (ahead < filled_ - cursor_)
            __builtin_prefetch(data_ + cursor_ + ahead);
    }

    // Complete until a read finds the data short (Truncated), the source
    // fails, or the bytes have not arrived yet (NotYet: a later read may
    // find them, after a seek()).
    DataStatus status() const { return status_; }
    std::size_t bufferBytes() const { return capacity_; }

private:
    bool refill();
    void skipFar(std::uint64_t count);
    // readUpTo() where the bytes go past those buffered.
    std::size_t readAcross(void *out, std::size_t count);

    ByteSource &source_;
    const std::span<const std::byte> inMemory_; // the whole source, or empty
    std::size_t capacity_; // 0 when the source is read in memory
    std::unique_ptr<std::uint8_t[]> buffer_; // left uninitialised: only filled_ bytes are read
    const std::uint8_t *data_ = nullptr; // the buffer, or where bufferStart_ lies in memory
    std::uint64_t bufferStart_ = 0; // source offset of data_[0]
    std::size_t cursor_ = 0; // read position inside the buffer
    std::size_t filled_ = 0; // valid bytes in the buffer
    DataStatus status_ = DataStatus::Complete;
};

} // namespace quorvel::core
