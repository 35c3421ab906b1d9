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

    void advance()
    {
        if (!interlaced_) {
            ++row_;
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
