// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::bench {

// Receives each composited frame: width x height pixels, bytes R, G, B, A.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void frame(
        const std::uint8_t *rgba, std::uint32_t width, std::uint32_t height, std::size_t stride)
        = 0;
};

// One way of decoding a whole GIF in memory and compositing every frame onto
// a full canvas, as a player must. A runner keeps its buffers between runs,
// as a player keeps its canvas.
class DecoderRunner {
public:
    virtual ~DecoderRunner() = default;

    // Decodes every frame of gif; hands each composited canvas to sink when
    // one is given (untimed checks). Returns the number of frames drawn, or
    // -1 with *error set when the decoder refuses the file.
    virtual long run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error) = 0;

    // "ours", "ours-reused" (one decoder reopened for each run), "giflib",
    // "stb_image", "qt"; nullptr for an unknown name.
    static std::unique_ptr<DecoderRunner> create(std::string_view name);
};

} // namespace quorvel::bench
