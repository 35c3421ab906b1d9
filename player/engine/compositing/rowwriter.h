// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/gifdecoder.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::core {

// Writes count pixels from indices to dst through palette (256 entries);
// pixels of the index transparent (-1: none) are left as they are. stream:
// opaque rows go to memory past the cache (the row ends with a store fence,
// so that another thread may read it once told).
using RowWriter = void (*)(std::byte *dst, const std::uint8_t *indices, std::size_t count,
    const std::uint32_t *palette, int transparent, bool stream);

// The writer for path (a path the CPU lacks gives SSE2's; Best: the
// one measured fastest).
RowWriter rowWriterFor(RowWriterPath path);

} // namespace quorvel::core
