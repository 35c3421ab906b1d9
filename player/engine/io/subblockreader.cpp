// SPDX-License-Identifier: MIT
#include "engine/io/subblockreader.h"

#include "engine/io/subblockwalk.h"

#include <algorithm>
#include <cstring>

namespace quorvel::core {

// Strips the length bytes from chains of data sub-blocks and joins their contents. A caller
// streams with start() and then repeated refill() calls, or uses the static functions to copy a
// chain, or part of one, in a single call. Each walk hands a callback the sub-block's length; the
// callback consumes the data and returns false to stop.
SubBlockReader::SubBlockReader(std::size_t chunkBytes)
    : chunk_(std::max(chunkBytes, kMaxSubBlock))
    , buffer_(new std::uint8_t[memoryBytes()])
{
}

void SubBlockReader::start(BufferedReader &in, std::uint64_t offset)
{
    // Only the pointer is kept, so the reader must outlive the refill() calls that follow. No data
    // is loaded until the first of them.
    in_ = &in;
    in.seek(offset);
    size_ = 0;
    more_ = true;
    status_ = DataStatus::Complete;
    std::memset(buffer_.get(), 0, kPadding);
}

void SubBlockReader::refill(std::size_t keepFrom)
{
    keepFrom = std::min(keepFrom, size_);
    if (keepFrom > 0) {
        // The two ranges may overlap, which memcpy does not allow.
        std::memmove(buffer_.get(), buffer_.get() + keepFrom, size_ - keepFrom);
        size_ -= keepFrom;
    }
    // Whole sub-blocks while the chunk has room: it holds one more than
    // the chunk, so none is ever cut.
    if (more_ && size_ < chunk_) {
        bool cut = false;
        const WalkEnd end = walkSubBlocks(*in_, [&](std::uint8_t length) {
            const std::size_t got = in_->readUpTo(buffer_.get() + size_, length);
            size_ += got;
            cut = got < length;
            // With a 65536-byte chunk, size_ can be 65535 when a 255-byte sub-block is added,
            // giving 65790. The extra sub-block and padding in memoryBytes() leave room for this.
            return !cut && size_ < chunk_;
        });
        if (end != WalkEnd::Stopped || cut) {
            // The terminator, or the reader's reason why there is none.
            more_ = false;
            status_ = in_->status();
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
        // With capacity 1000 and 900 bytes stored, a 255-byte sub-block does not fit; capacity
        // becomes 2000 and the walk resumes at that sub-block.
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
    if (in.position() >= to)
        return in.position() == to && bytes == 0;
    std::size_t size = 0;
    bool whole = true;
    const WalkEnd end = walkSubBlocks(in, [&](std::uint8_t length) {
        // size can pass bytes only in the call that ends the walk, so the subtraction does not
        // wrap.
        whole = length <= bytes - size && in.readUpTo(out + size, length) == length;
        size += length;
        return whole && in.position() < to;
    });
    // Stopped rules out a terminator met before `to`; the position test rules out a sub-block that
    // straddles it.
    return end == WalkEnd::Stopped && whole && in.position() == to && size == bytes;
}

DataStatus SubBlockReader::copyToEnd(BufferedReader &in, std::uint64_t from, std::uint8_t *out,
    std::size_t capacity, std::size_t *bytes, bool *fits)
{
    in.seek(from);
    std::size_t size = 0;
    *fits = true;
    std::uint64_t at = in.position();
    walkSubBlocks(in, [&](std::uint8_t length) {
        if (length > capacity - size) {
            // The length byte is already consumed, so this steps back to it. The seek also resets
            // the status to Complete, so callers must check *fits before trusting the returned
            // status.
            in.seek(at); // left at the sub-block that does not fit
            *fits = false;
            return false;
        }
        const std::size_t got = in.readUpTo(out + size, length);
        size += got;
        at = in.position();
        return got == length;
    });
    *bytes = size;
    return in.status();
}

} // namespace quorvel::core
