// SPDX-License-Identifier: MIT
#include "stbrunner.h"

#include <climits>
#include <cstdlib>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

namespace quorvel::bench {

long StbRunner::run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error)
{
    if (gif.size() > static_cast<std::size_t>(INT_MAX)) {
        *error = "file too large for stb_image";
        return -1;
    }
    int *delays = nullptr;
    int width = 0, height = 0, frames = 0, channels = 0;
    stbi_uc *pixels = stbi_load_gif_from_memory(
        gif.data(), static_cast<int>(gif.size()), &delays, &width, &height, &frames, &channels, 4);
    if (!pixels) {
        *error = std::string("stbi_load_gif_from_memory: ") + stbi_failure_reason();
        return -1;
    }
    if (sink) {
        const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
        for (int i = 0; i < frames; ++i) {
            sink->frame(pixels + frameBytes * static_cast<std::size_t>(i),
                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                static_cast<std::size_t>(width) * 4);
        }
    }
    stbi_image_free(pixels);
    std::free(delays);
    return frames;
}

} // namespace quorvel::bench
