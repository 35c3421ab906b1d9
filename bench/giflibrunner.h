// SPDX-License-Identifier: MIT
#pragma once

#include "decoderrunner.h"

#include <vector>

namespace quorvel::bench {

// giflib 5.2: DGifSlurp from memory, then a compositing loop written the way
// a careful user writes one: each frame's palette converted to RGBA once, rows
// written with the transparent index skipped, disposal 2 and 3 honoured,
// browsers' canvas and colour rules.
class GiflibRunner final : public DecoderRunner {
public:
    long run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error) override;

private:
    std::vector<std::uint32_t> canvas_;
    std::vector<std::uint32_t> saved_;
};

} // namespace quorvel::bench
