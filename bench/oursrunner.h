// SPDX-License-Identifier: MIT
#pragma once

#include "decoderrunner.h"

#include "engine/gif/gifdecoder.h"

#include <memory>
#include <vector>

namespace quorvel::bench {

// Our engine: GifDecoder::decodeNext onto one reused RGBA canvas. The
// decoder is opened anew for each run, or (Decoder::Reused) made once and
// reopened on each run's bytes, as a player showing many small files would.
class OursRunner final : public DecoderRunner {
public:
    enum class Decoder : std::uint8_t { New, Reused };
    explicit OursRunner(Decoder decoder = Decoder::New)
        : reuse_(decoder == Decoder::Reused)
    {
    }

    long run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error) override;

private:
    bool reuse_;
    std::unique_ptr<core::GifDecoder> decoder_;
    std::vector<std::byte> canvas_;
};

} // namespace quorvel::bench
