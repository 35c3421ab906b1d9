// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace quorvel::core {

// Resource limits for one decoder. Every size read from a file is checked
// against these before anything is allocated for it.
struct Limits {
    static constexpr std::uint64_t kMiB = 1024 * 1024;

    // Largest canvas (after growth to the first frame), in pixels. A file whose
    // canvas is larger fails to open with Error::ImageTooLarge.
    std::uint64_t maxCanvasPixels = 64 * kMiB;

    // Memory the engine may keep for one animation: the caller's canvas (counted
    // once, width * height * 4), the rectangle saved for "restore to previous",
    // the frame index, the compressed-data buffer and LZW tables. When the frame
    // index would pass it, the animation ends there with WarningKind::TooManyFrames.
    std::uint64_t memoryBudgetBytes = 512 * kMiB;

    // Largest file that may be copied into memory (preload). Larger files fail
    // with Error::FileTooLarge.
    std::uint64_t maxFileBytes = 1024 * kMiB;
};

} // namespace quorvel::core
