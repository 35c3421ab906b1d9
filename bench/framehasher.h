// SPDX-License-Identifier: MIT
#pragma once

#include "decoderrunner.h"

#include <vector>

namespace quorvel::bench {

// One 64-bit hash per composited frame, with every fully transparent pixel
// counted as 0,0,0,0 (decoders differ in what colour they leave under alpha 0).
class FrameHasher final : public FrameSink {
public:
    void frame(const std::uint8_t *rgba, std::uint32_t width, std::uint32_t height,
        std::size_t stride) override;

    std::vector<std::uint64_t> hashes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

} // namespace quorvel::bench
