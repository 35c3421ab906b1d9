#pragma once

#include "core/gifdecoder.h"

#include <QImage>

#include <cstdint>
#include <map>
#include <memory>

// Copies of the canvas at some frames, each with where the decoder stood
// then, so that a jump decodes from the nearest one instead of frame 0.
// They are taken only from frames composited anyway (by playback or a jump),
// evenly spaced over the animation: every spacing-th frame, where spacing
// is as large as keeps a jump's decoding short (frames small enough to
// decode quickly need few key frames or none) and, with room for n of them
// in the budget, at least ceil(frames / n). When the budget turns out too
// small (a key frame also keeps what a "restore previous" frame saved), the
// spacing doubles and the key frames off the new spacing go.
class KeyFrames {
public:
    // Forgets every key frame and plans for an animation of frameCount
    // frames on a canvas of canvasBytes, within budgetBytes, a key frame
    // at least every minimumSpacing frames apart.
    void reset(std::uint64_t canvasBytes, int frameCount, std::uint64_t budgetBytes,
        int minimumSpacing = 1);
    // A new budget; key frames that no longer fit go.
    void setBudget(std::uint64_t budgetBytes);

    // Frame index has just been composited onto canvas and decoder stands
    // right after it: keeps a key frame there if one is due.
    void offer(int index, const QImage &canvas, const quorvel::core::GifDecoder &decoder);
    // The key frame with the highest index at or before index; -1 if none.
    int nearestAtOrBefore(int index) const;
    // Puts key frame index back onto canvas and the decoder back to where it
    // stood; false (nothing changed) when that is no longer possible.
    bool restore(int index, QImage &canvas, quorvel::core::GifDecoder &decoder) const;
    // Drops the key frames at or after index (the animation ends before it).
    void dropFrom(int index);

    std::uint64_t memoryBytes() const { return bytes_; }
    int count() const { return int(frames_.size()); }
    int spacing() const { return spacing_; }

private:
    struct Frame {
        std::unique_ptr<std::byte[]> pixels;
        quorvel::core::ResumePoint point;
        std::uint64_t bytes = 0;
    };
    void respace(int spacing);

    std::map<int, Frame> frames_;
    std::uint64_t canvasBytes_ = 0;
    std::uint64_t budget_ = 0;
    std::uint64_t bytes_ = 0;
    int frameCount_ = 0;
    int minimumSpacing_ = 1;
    int spacing_ = 0; // 0: none are kept
};
