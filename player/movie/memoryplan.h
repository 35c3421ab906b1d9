// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// How one movie shares its memory limit, worked out in one place: the
// engine's canvas-sized buffers and frame index first, then the spare canvas
// a worker composites ahead on, then key frames with what is left.
struct MemoryPlan {
    // Frames of at least this many pixels (about a millisecond of decoding)
    // are composited ahead on a worker; smaller ones at their deadline.
    static constexpr std::uint64_t kMinPixelsAhead = 256 * 1024;
    // What the key frames of every movie of the process may take together,
    // beside each movie's own limit (see ProcessBudget).
    static constexpr std::uint64_t kProcessKeyFrameBytes = std::uint64_t(256) * 1024 * 1024;

    std::uint64_t limitBytes = 0; // the movie's memory limit
    std::uint64_t canvasBytes = 0; // one canvas
    std::uint64_t canvasPixels = 0;
    std::uint64_t frames = 0; // frames in the index

    // Whether a spare canvas is worth having and fits beside the engine's buffers.
    bool spareCanvas() const;
    // What key frames may take beside canvases canvases (one, or two with
    // the spare); everyFrame: as much as the limit leaves, for a key frame of
    // every frame.
    std::uint64_t keyFrameBytes(int canvases, bool everyFrame = false) const;
    // Whether a second decoder and canvas, collecting key frames over the
    // whole file on a worker, fit beside all of that.
    bool collector(int canvases, bool everyFrame = false) const;

private:
    std::uint64_t engineBytes(int canvases) const;
};
