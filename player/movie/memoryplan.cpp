// SPDX-License-Identifier: MIT
#include "movie/memoryplan.h"

#include "engine/gif/gifdecoder.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Key frames: at most this many canvases or this many bytes, whichever is more.
constexpr std::uint64_t kKeyFrameCanvases = 8;
constexpr std::uint64_t kKeyFrameBytes = 64 * kMiB;
// What the engine keeps beside the canvas, the saved rectangle and the frame
// index, at most: its read buffer, LZW tables and row buffer.
constexpr std::uint64_t kEngineWorkingBytes = 1 * kMiB;

} // namespace

// The canvases, a rectangle saved for "restore previous", the frame index.
std::uint64_t MemoryPlan::engineBytes(int canvases) const
{
    return (std::uint64_t(canvases) + 1) * canvasBytes + frames * sizeof(quorvel::core::FrameInfo)
        + kEngineWorkingBytes;
}

bool MemoryPlan::spareCanvas() const
{
    return canvasPixels >= kMinPixelsAhead && engineBytes(2) <= limitBytes;
}

std::uint64_t MemoryPlan::keyFrameBytes(int canvases, bool everyFrame) const
{
    const std::uint64_t cap
        = everyFrame ? limitBytes : std::max(kKeyFrameCanvases * canvasBytes, kKeyFrameBytes);
    const std::uint64_t engine = engineBytes(canvases);
    return limitBytes > engine ? std::min(cap, limitBytes - engine) : 0;
}

bool MemoryPlan::collector(int canvases, bool everyFrame) const
{
    return engineBytes(canvases) + keyFrameBytes(canvases, everyFrame) + engineBytes(1)
        <= limitBytes;
}
