// SPDX-License-Identifier: MIT
#include "framehasher.h"

#include <cstring>

namespace quorvel::bench {

void FrameHasher::frame(const std::uint8_t *rgba, std::uint32_t frameWidth,
    std::uint32_t frameHeight, std::size_t stride)
{
    width = frameWidth;
    height = frameHeight;
    std::uint64_t hash = 0xCBF29CE484222325ull ^ (std::uint64_t{frameWidth} << 32 | frameHeight);
    for (std::uint32_t y = 0; y < frameHeight; ++y) {
        const std::uint8_t *row = rgba + stride * y;
        for (std::uint32_t x = 0; x < frameWidth; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, row + std::size_t{x} * 4, 4);
            if ((pixel >> 24) == 0)
                pixel = 0;
            hash = (hash ^ pixel) * 0x100000001B3ull;
        }
    }
    hashes.push_back(hash);
}

} // namespace quorvel::bench
