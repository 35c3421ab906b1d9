// SPDX-License-Identifier: MIT
#include "engine/io/bufferedreader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvel::core {

namespace {
// Serves small sequential reads out of one window of bytes that begins at source offset
// bufferStart_. Moving the position only adjusts the window's fields; refill() later loads the
// next window, either by readAt into buffer_ or by pointing data_ into the source's own memory. A
// failure stays in status_ and blocks further refills until a seek, reload or skip clears it.
constexpr std::size_t kMinChunk = 64;
}

// With the default chunk, a 1000-byte file gets a 1000-byte buffer and a 10-byte file gets 64. An
// empty in-memory source also lands here, because its span is empty.
BufferedReader::BufferedReader(ByteSource &source, std::size_t chunkBytes)
    : source_(source)
    , inMemory_(source.contiguousBytes())
    , capacity_(inMemory_.empty() ? static_cast<std::size_t>(
                    std::clamp<std::uint64_t>(source.grows() ? chunkBytes : source.size(),
                        kMinChunk, std::max(chunkBytes, kMinChunk)))
                                  : 0)
    , buffer_(capacity_ ? new std::uint8_t[capacity_] : nullptr)
    , data_(buffer_.get())
{
}

void BufferedReader::seek(std::uint64_t position)
{
    status_ = DataStatus::Complete;
    // The end of the window counts as inside: with bufferStart_ 100 and filled_ 50, position 150
    // sets cursor_ to 50, and the next read refills from there.
    if (position >= bufferStart_ && position - bufferStart_ <= filled_) {
        cursor_ = static_cast<std::size_t>(position - bufferStart_);
        return;
    }
    bufferStart_ = position;
    cursor_ = 0;
    filled_ = 0;
}

void BufferedReader::reload(std::uint64_t position)
{
    status_ = DataStatus::Complete;
    bufferStart_ = position;
    cursor_ = 0;
    filled_ = 0;
}

void BufferedReader::skipFar(std::uint64_t count)
{
    const std::uint64_t here = position();
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturates, since a wrapped sum would move the position backwards.
    seek(count > max - here ? max : here + count);
}

// Starts a new buffer at the current position. Returns false when no byte
// could be read there.
bool BufferedReader::refill()
{
    if (status_ != DataStatus::Complete)
        return false;
    // Must precede the reset of cursor_, which holds how far the old window was consumed.
    bufferStart_ += cursor_;
    cursor_ = 0;
    filled_ = 0;
    if (!inMemory_.empty()) {
        // The rest of the source at once.
        if (bufferStart_ >= inMemory_.size()) {
            status_ = DataStatus::Truncated;
            return false;
        }
        data_ = reinterpret_cast<const std::uint8_t *>(inMemory_.data()) + bufferStart_;
        filled_ = inMemory_.size() - static_cast<std::size_t>(bufferStart_);
        return true;
    }
    const std::int64_t got = source_.readAt(bufferStart_,
        std::span<std::byte>(reinterpret_cast<std::byte *>(buffer_.get()), capacity_));
    if (got < 0) {
        status_ = got == ByteSource::kNotYet ? DataStatus::NotYet : DataStatus::ReadFailed;
        return false;
    }
    filled_ = std::min<std::size_t>(static_cast<std::uint64_t>(got), capacity_);
    if (filled_ == 0) {
        status_ = DataStatus::Truncated;
        return false;
    }
    return true;
}

std::size_t BufferedReader::readAcross(void *out, std::size_t count)
{
    auto *dst = static_cast<std::uint8_t *>(out);
    std::size_t done = 0;
    while (done < count) {
        // Bytes copied before a failed refill still count, so the caller sees a short total.
        if (cursor_ >= filled_ && !refill())
            break;
        const std::size_t n = std::min(count - done, filled_ - cursor_);
        std::memcpy(dst + done, data_ + cursor_, n);
        cursor_ += n;
        done += n;
    }
    return done;
}

} // namespace quorvel::core
