// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bytesource.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace quorvel::core {

// Bytes that arrive while the decoder reads them: a download, a pipe. One
// writer appends; any thread reads what has arrived. The bytes lie in blocks
// of kBlockBytes that never move, so the memory grows one block at a time
// (never by doubling) and stays within a block of maxBytes.
//
// readAt() tells apart the three ends a read can meet: bytes that are not
// there yet (kNotYet), the end of the data (0, after finish(End::Complete)),
// and data that stopped short (-1, after finish(End::Failed)).
class GrowingSource final : public ByteSource {
public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    enum class End : std::uint8_t {
        Open, // more may arrive
        Complete, // the writer delivered everything
        Failed, // the writer stopped before the end: an error, an abort, a stall
    };
    enum class Appended : std::uint8_t {
        Yes,
        TooLarge, // the bytes would pass maxBytes: nothing was added, the source is Failed
        OutOfMemory, // a block could not be had: the source is Failed
    };

    explicit GrowingSource(std::uint64_t maxBytes);
    GrowingSource(const GrowingSource &) = delete;
    GrowingSource &operator=(const GrowingSource &) = delete;

    // Writer side, one thread. Appending after finish() adds nothing.
    Appended append(std::span<const std::byte> bytes);
    // Ends the data; the first call counts.
    void finish(End end);

    // Copies what has arrived of [offset, offset + out.size()) into out and
    // returns how many bytes that is; when none of it has arrived, returns
    // kNotYet while the source is Open, 0 once it is Complete and -1 once it
    // has Failed.
    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override;
    // The bytes that have arrived.
    std::uint64_t size() const override { return arrived_.load(std::memory_order_acquire); }
    bool grows() const override { return true; }
    bool allowsConcurrentReads() const override { return true; }

    End end() const { return end_.load(std::memory_order_acquire); }
    std::uint64_t maxBytes() const { return maxBytes_; }
    // The memory the blocks take.
    std::uint64_t memoryBytes() const;

private:
    const std::uint64_t maxBytes_;
    mutable std::mutex mutex_; // guards the block table; block contents below arrived_ never change
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::atomic<std::uint64_t> arrived_{0};
    std::atomic<End> end_{End::Open};
};

// A reader that keeps a growing source alive, so that a decoder can own it
// while the writer goes on appending to the same source.
class SharedGrowingReader final : public ByteSource {
public:
    explicit SharedGrowingReader(std::shared_ptr<GrowingSource> source)
        : source_(std::move(source))
    {
    }
    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        return source_->readAt(offset, out);
    }
    std::uint64_t size() const override { return source_->size(); }
    bool grows() const override { return true; }
    bool allowsConcurrentReads() const override { return true; }
    const GrowingSource &source() const { return *source_; }

private:
    std::shared_ptr<GrowingSource> source_;
};

} // namespace quorvel::core
