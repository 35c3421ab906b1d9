// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes RGBA pixels (8 bits a channel, straight alpha, rows of width * 4
// bytes) as a PNG of colour type 6. It uses only zlib and the standard
// library, so that running out of memory on a writer thread is a return
// value or a std::bad_alloc that unwinds cleanly, never a lock left held in
// an image library. Returns false when zlib ran out of memory.
bool encodePng(const std::uint8_t *rgba, std::uint32_t width, std::uint32_t height,
    std::vector<std::uint8_t> &png);
