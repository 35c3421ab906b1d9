// SPDX-License-Identifier: MIT
#include "engine/io/subblockreader.h"

#include <algorithm>
#include <cstring>

namespace quorvel::core {

SubBlockReader::SubBlockReader(std::size_t chunkBytes)
    : chunk_(std::max(chunkBytes, kMaxSubBlock))
    , buffer_(new std::uint8_t[memoryBytes()])
{
}

void SubBlockReader::start(BufferedReader &in, std::uint64_t offset)
{
    in_ = &in;
    in.seek(offset);
    size_ = 0;
    pendingInBlock_ = 0;
    more_ = true;
    status_ = DataStatus::Complete;
    std::memset(buffer_.get(), 0, kPadding);
}

void SubBlockReader::refill(std::size_t keepFrom)
{
    keepFrom = std::min(keepFrom, size_);
    if (keepFrom > 0) {
        std::memmove(buffer_.get(), buffer_.get() + keepFrom, size_ - keepFrom);
        size_ -= keepFrom;
    }
    while (more_ && size_ < chunk_) {
        if (pendingInBlock_ == 0) {
            std::uint8_t length = 0;
            if (!in_->readByte(length) || length == 0) {
                // The terminator, or the reader's reason why there is none.
                more_ = false;
                status_ = in_->status();
                break;
            }
            pendingInBlock_ = length;
        }
        // Whole sub-blocks while they fit; a partly copied one is finished
        // by the next refill.
        const std::size_t n = std::min(pendingInBlock_, chunk_ + kMaxSubBlock - size_);
        const std::size_t got = in_->readUpTo(buffer_.get() + size_, n);
        size_ += got;
        pendingInBlock_ -= got;
        if (got < n) {
            more_ = false;
            status_ = in_->status();
            break;
        }
    }
    std::memset(buffer_.get() + size_, 0, kPadding);
}

DataStatus SubBlockReader::readAll(BufferedReader &in, std::uint64_t offset, std::size_t expected,
    LargeBuffer &out, std::size_t *bytes)
{
    std::size_t capacity = std::max(expected, kMaxSubBlock);
    out = allocateLarge(capacity + kPadding);
    std::size_t size = 0;
    for (;;) {
        std::size_t got = 0;
        bool fits = true;
        const DataStatus status
            = copyToEnd(in, offset, out.get() + size, capacity - size, &got, &fits);
        size += got;
        if (fits) {
            std::memset(out.get() + size, 0, kPadding);
            *bytes = size;
            return status;
        }
        // More than expected (the file changed since it was scanned): on
        // from the sub-block that did not fit.
        offset = in.position();
        capacity = std::max(capacity * 2, size + kMaxSubBlock);
        LargeBuffer bigger = allocateLarge(capacity + kPadding);
        std::memcpy(bigger.get(), out.get(), size);
        out = std::move(bigger);
    }
}

bool SubBlockReader::copyBetween(
    BufferedReader &in, std::uint64_t from, std::uint64_t to, std::uint8_t *out, std::size_t bytes)
{
    in.seek(from);
    std::size_t size = 0;
    while (in.position() < to) {
        std::uint8_t length = 0;
        if (!in.readByte(length) || length == 0 || length > bytes - size)
            return false;
        if (in.readUpTo(out + size, length) != length)
            return false;
        size += length;
    }
    return in.position() == to && size == bytes;
}

DataStatus SubBlockReader::copyToEnd(BufferedReader &in, std::uint64_t from, std::uint8_t *out,
    std::size_t capacity, std::size_t *bytes, bool *fits)
{
    in.seek(from);
    std::size_t size = 0;
    *fits = true;
    for (;;) {
        const std::uint64_t at = in.position();
        std::uint8_t length = 0;
        if (!in.readByte(length) || length == 0)
            break;
        if (length > capacity - size) {
            in.seek(at); // left at the sub-block that does not fit
            *fits = false;
            break;
        }
        const std::size_t got = in.readUpTo(out + size, length);
        size += got;
        if (got < length)
            break;
    }
    *bytes = size;
    return in.status();
}

} // namespace quorvel::core
