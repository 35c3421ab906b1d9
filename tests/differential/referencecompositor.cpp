// SPDX-License-Identifier: MIT
#include "referencecompositor.h"

#include <algorithm>

ReferenceCompositor::ReferenceCompositor(const GiflibOracle &gif)
    : gif_(gif)
    , width_(gif.screenWidth())
    , height_(gif.screenHeight())
{
    if (!gif.frames().empty()) {
        const GiflibOracle::Frame &first = gif.frames().front();
        width_ = std::max(width_, first.left + first.width);
        height_ = std::max(height_, first.top + first.height);
    }
}

void ReferenceCompositor::draw(std::size_t index)
{
    const auto &frames = gif_.frames();
    if (index == 0) {
        canvas_.assign(std::size_t(width_) * std::size_t(height_) * 4, 0);
    } else {
        const GiflibOracle::Frame &previous = frames[index - 1];
        if (previous.disposal == 2) {
            for (int y = previous.top; y < std::min(height_, previous.top + previous.height); ++y)
                for (int x = previous.left; x < std::min(width_, previous.left + previous.width);
                     ++x)
                    std::fill_n(&canvas_[(std::size_t(y) * width_ + x) * 4], 4, 0);
        } else if (previous.disposal == 3 || previous.disposal == 4) {
            canvas_ = beforeFrame_;
        }
    }

    const GiflibOracle::Frame &frame = frames[index];
    if (frame.disposal == 3 || frame.disposal == 4)
        beforeFrame_ = canvas_;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const int cx = frame.left + x;
            const int cy = frame.top + y;
            if (cx >= width_ || cy >= height_)
                continue;
            const int pixelIndex = frame.indices[std::size_t(y) * frame.width + x];
            if (pixelIndex == frame.transparent)
                continue;
            std::uint8_t *out = &canvas_[(std::size_t(cy) * width_ + cx) * 4];
            if (pixelIndex < frame.colorCount) {
                const GifColorType &c = frame.colors[pixelIndex];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = 255;
        }
    }
}
