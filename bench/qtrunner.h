// SPDX-License-Identifier: MIT
#pragma once

#include "decoderrunner.h"

namespace quorvel::bench {

// Qt 6's own GIF reader: QImageReader on an in-memory QBuffer, frame after frame.
class QtRunner final : public DecoderRunner {
public:
    long run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error) override;
};

} // namespace quorvel::bench
