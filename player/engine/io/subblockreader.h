// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bufferedreader.h"
#include "engine/parallel/largebuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvel::core {

// Joins an image's data sub-blocks into one contiguous buffer, a bounded
// chunk at a time, so the LZW decoder never meets a block boundary. The
// buffer is followed by zero padding for the decoder's 8-byte loads.
class SubBlockReader {
public:
    static constexpr std::size_t kDefaultChunk = 64 * 1024;
    static constexpr std::size_t kPadding = 8;

    explicit SubBlockReader(std::size_t chunkBytes = kDefaultChunk);

    // Starts reading the sub-blocks that begin at offset.
    void start(BufferedReader &in, std::uint64_t offset);

    // Drops the bytes before keepFrom, moves the rest to the front and
    // appends sub-block data until the chunk is full or the data ends.
    void refill(std::size_t keepFrom);

    // Reads every sub-block from offset on, joined, into a buffer of its own
    // (expected: about how many bytes they hold, so that it seldom grows),
    // followed by kPadding zero bytes that are not counted in *bytes; returns
    // how they ended, as status() would after the last refill(). Throws
    // std::bad_alloc when the buffer cannot be had.
    static DataStatus readAll(BufferedReader &in, std::uint64_t offset, std::size_t expected,
        LargeBuffer &out, std::size_t *bytes);

    // Copies the sub-blocks that begin at `from` into out, up to the one
    // that begins at `to`: `bytes` bytes of data. False when they do not end
    // there with that many (the data changed since it was scanned).
    static bool copyBetween(BufferedReader &in, std::uint64_t from, std::uint64_t to,
        std::uint8_t *out, std::size_t bytes);
    // readAll() into out, which holds capacity bytes, without the padding;
    // *fits is false when the sub-blocks hold more (what fitted is in out,
    // and in is left at the first sub-block that did not).
    static DataStatus copyToEnd(BufferedReader &in, std::uint64_t from, std::uint8_t *out,
        std::size_t capacity, std::size_t *bytes, bool *fits);

    const std::uint8_t *data() const { return buffer_.get(); }
    std::size_t size() const { return size_; }
    // True while further sub-blocks follow what the buffer holds.
    bool more() const { return more_; }
    // Once no more follow: Complete when the block terminator was read,
    // otherwise why the data ended first.
    DataStatus status() const { return status_; }
    std::size_t memoryBytes() const { return memoryBytes(chunk_); }
    // What a reader made with chunkBytes holds.
    static constexpr std::size_t memoryBytes(std::size_t chunkBytes)
    {
        return (chunkBytes > kMaxSubBlock ? chunkBytes : kMaxSubBlock) + kMaxSubBlock + kPadding;
    }

private:
    static constexpr std::size_t kMaxSubBlock = 255;

    BufferedReader *in_ = nullptr;
    std::size_t chunk_;
    std::unique_ptr<std::uint8_t[]> buffer_; // left uninitialised until filled
    std::size_t size_ = 0;
    bool more_ = false;
    DataStatus status_ = DataStatus::Complete;
};

} // namespace quorvel::core
