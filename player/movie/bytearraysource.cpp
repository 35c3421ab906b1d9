// SPDX-License-Identifier: MIT
#include "movie/bytearraysource.h"

#include <algorithm>
#include <cstring>

// Copies a requested range out of an in-memory array, clamped to the bytes left.
ByteArraySource::ByteArraySource(QByteArray bytes, std::unique_ptr<QResource> resource)
    : resource_(std::move(resource))
    , bytes_(std::move(bytes))
{
}

std::int64_t ByteArraySource::readAt(std::uint64_t offset, std::span<std::byte> out)
{
    const auto total = std::uint64_t(bytes_.size());
    // Keeps the subtraction below from wrapping; a read at or past the end gives 0 bytes.
    if (offset >= total)
        return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), total - offset);
    std::memcpy(out.data(), bytes_.constData() + offset, count);
    return static_cast<std::int64_t>(count);
}
