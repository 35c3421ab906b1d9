// SPDX-License-Identifier: MIT
#pragma once

#include "decoderrunner.h"

#include <vector>

namespace quorvel::bench {

// Our engine: GifDecoder::decodeNext onto one reused RGBA canvas.
class OursRunner final : public DecoderRunner {
public:
    long run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error) override;

private:
    std::vector<std::byte> canvas_;
};

} // namespace quorvel::bench
