// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bytesource.h"

#include <memory>
#include <shared_mutex>

// A source that its owner can cut off while another thread reads it: a
// movie that loads another file, or is deleted, while a worker composites a
// frame of the old one. revoke() waits for a read in progress (one buffer's
// worth, not the frame), then frees the source at once; every later read
// fails, so the worker ends its frame early and nothing reads the bytes
// after revoke() returns (the caller may free the memory behind a
// QByteArray::fromRawData() then).
class RevocableSource final : public quorvel::core::ByteSource {
public:
    explicit RevocableSource(std::unique_ptr<quorvel::core::ByteSource> source);

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override;
    // A growing source's size is what has arrived, read each time.
    std::uint64_t size() const override;
    bool grows() const override { return grows_; }
    // Reads share the lock, so the parallel decoder's threads read at once
    // when the source allows it, and revoke() still waits for all of them.
    // Forwarded because it is faster: each thread then reads its own frames'
    // data instead of the calling thread fetching all of it (a far jump in a
    // 4000 x 3000 file: p99 32.8 -> 24.5 ms; playback of it at speed 10000
    // within noise, 261 and 246 frames in 6 s).
    // contiguousBytes() is not forwarded: a span handed out would outlive
    // revoke(), which may free the memory a reader is still using.
    bool allowsConcurrentReads() const override { return concurrent_; }

    // Another reader of the same bytes, for a second decoder on another
    // thread: null unless reads may run at once and the bytes are all there.
    // Revoking either revokes both.
    std::unique_ptr<RevocableSource> sibling() const;
    void revoke();

private:
    struct Shared {
        std::shared_mutex mutex;
        std::unique_ptr<quorvel::core::ByteSource> source; // guarded by mutex
    };
    RevocableSource(std::shared_ptr<Shared> shared, std::uint64_t size, bool concurrent);

    std::shared_ptr<Shared> shared_;
    const std::uint64_t size_;
    const bool concurrent_;
    const bool grows_;
};
