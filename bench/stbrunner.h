// SPDX-License-Identifier: MIT
#pragma once

#include "decoderrunner.h"

namespace quorvel::bench {

// stb_image: stbi_load_gif_from_memory, which returns every frame composited.
class StbRunner final : public DecoderRunner {
public:
    long run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error) override;
};

} // namespace quorvel::bench
