// SPDX-License-Identifier: MIT
#pragma once

#include "gifliboracle.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Composites giflib's raw indices as browsers show a GIF, in the plainest way:
// transparent black canvas, background index ignored, first frame may grow the
// canvas, disposal 2 clears to transparent, 3 and 4 restore the canvas as it
// was before the frame, a pixel index beyond the table is opaque black.
class ReferenceCompositor {
public:
    explicit ReferenceCompositor(const GiflibOracle &gif);

    int width() const { return width_; }
    int height() const { return height_; }

    // Draws frame index; call for 0, 1, 2, ... in order.
    void draw(std::size_t index);
    // RGBA, straight alpha, rows of width() * 4 bytes.
    const std::vector<std::uint8_t> &canvas() const { return canvas_; }

private:
    const GiflibOracle &gif_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> canvas_;
    std::vector<std::uint8_t> beforeFrame_; // for disposal 3 and 4
};
