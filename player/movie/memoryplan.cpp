// SPDX-License-Identifier: MIT
#include "movie/memoryplan.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Key frames: at most this many canvases or this many bytes, whichever is more.
constexpr std::uint64_t kKeyFrameCanvases = 8;
constexpr std::uint64_t kKeyFrameBytes = 64 * kMiB;

} // namespace

std::uint64_t MemoryPlan::leftBeside(int canvases) const
{
    const std::uint64_t extra = std::uint64_t(std::max(canvases, 1) - 1) * canvasBytes();
    const std::uint64_t left = engine.left();
    return left > extra ? left - extra : 0;
}

bool MemoryPlan::spareCanvas(std::uint64_t minPixels) const
{
    return canvasPixels >= minPixels && engine.left() >= canvasBytes();
}

std::uint64_t MemoryPlan::keyFrameBytes(int canvases, bool everyFrame) const
{
    const std::uint64_t cap
        = everyFrame ? engine.budget : std::max(kKeyFrameCanvases * canvasBytes(), kKeyFrameBytes);
    return std::min(cap, leftBeside(canvases));
}

// The collector's decoder holds what the movie's does, its canvas included
// (and no parallel decoder).
bool MemoryPlan::collector(int canvases, bool everyFrame) const
{
    return leftBeside(canvases) - keyFrameBytes(canvases, everyFrame) >= engine.decoder;
}
