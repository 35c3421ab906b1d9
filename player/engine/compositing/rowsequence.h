// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace quorvel::core {

// The order in which a frame's rows arrive: top to bottom, or for an
// interlaced frame in four passes (every 8th row from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1).
class RowSequence {
public:
    RowSequence(std::uint32_t height, bool interlaced)
        : height_(height)
        , interlaced_(interlaced)
    {
    }

    bool done() const { return row_ >= height_; }
    std::uint32_t row() const { return row_; }
    bool interlaced() const { return interlaced_; }

    // The position at which row y of a frame of the given height arrives.
    static std::uint32_t arrivalOf(std::uint32_t y, std::uint32_t height)
    {
        const std::uint32_t pass1 = (height + 7) / 8; // rows 0, 8, 16, ...
        const std::uint32_t pass2 = (height + 3) / 8; // rows 4, 12, ...
        const std::uint32_t pass3 = (height + 1) / 4; // rows 2, 6, ...
        if (y % 8 == 0)
            return y / 8;
        if (y % 8 == 4)
            return pass1 + y / 8;
        if (y % 4 == 2)
            return pass1 + pass2 + y / 4;
        return pass1 + pass2 + pass3 + y / 2;
    }

    // Moves on by one row, or by count rows of a frame not interlaced.
    void advance(std::uint32_t count = 1)
    {
        if (!interlaced_) {
            row_ += count;
            return;
        }
        static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
        static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
        row_ += kStep[pass_];
        while (row_ >= height_ && pass_ < 3) {
            ++pass_;
            row_ = kStart[pass_];
        }
    }

private:
    std::uint32_t height_;
    bool interlaced_;
    unsigned pass_ = 0;
    std::uint32_t row_ = 0;
};

} // namespace quorvel::core
