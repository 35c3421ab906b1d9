// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bytesource.h"

#include <memory>
#include <mutex>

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
    std::uint64_t size() const override { return size_; }

    void revoke();

private:
    std::mutex mutex_;
    std::unique_ptr<quorvel::core::ByteSource> source_; // guarded by mutex_
    const std::uint64_t size_;
};
