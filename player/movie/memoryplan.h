// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/gifdecoder.h"

#include <cstdint>

// How one movie shares its memory limit, worked out in one place from the
// engine's own plan (GifDecoder::memoryPlan(): the canvas shown, the frame
// index, the copy a "restore previous" frame saves, the reading and LZW
// buffers and, once made, the parallel decoder's): then the spare canvas a
// worker composites ahead on, then key frames with what is left, and, while
// one runs, the decoder and canvas collecting key frames over the file.
struct MemoryPlan {
    // Frames of at least this many pixels (about a millisecond of decoding)
    // are composited ahead on a worker; smaller ones at their deadline.
    static constexpr std::uint64_t kMinPixelsAhead = 256 * 1024;
    // The same with QuorvelMovie::setCompositeAhead(): frames of every size.
    static constexpr std::uint64_t kMinPixelsAheadEager = 0;
    // What every movie of the process may keep to save time (key frames,
    // spare canvases) together with what shared movies hold, beside each
    // movie's own limit (see ProcessBudget).
    static constexpr std::uint64_t kProcessBytes = std::uint64_t(256) * 1024 * 1024;

    // The engine's share; its budget is the movie's memory limit.
    quorvel::core::MemoryPlan engine;
    std::uint64_t canvasPixels = 0;

    std::uint64_t canvasBytes() const { return canvasPixels * 4; }
    // Whether a spare canvas is worth having and fits beside the engine's share.
    bool spareCanvas(std::uint64_t minPixels = kMinPixelsAhead) const;
    // What key frames may take beside canvases canvases (one, or two with
    // the spare); everyFrame: as much as the limit leaves, for a key frame of
    // every frame.
    std::uint64_t keyFrameBytes(int canvases, bool everyFrame = false) const;
    // Whether a second decoder and canvas, collecting key frames over the
    // whole file on a worker, fit beside all of that.
    bool collector(int canvases, bool everyFrame = false) const;

private:
    // What the engine's share and the canvases beyond the one it counts leave.
    std::uint64_t leftBeside(int canvases) const;
};
