// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/gifdecoder.h"

#include <QImage>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Copies of the canvas at some frames, each with where the decoder stood
// then, so that a jump decodes from the nearest one instead of frame 0.
//
// They are taken only from frames composited anyway (by playback or a
// jump), evenly spaced over the animation: every spacing-th frame, where
// spacing is as large as keeps a jump's decoding short (frames small enough
// to decode quickly need few key frames or none) and, with room for n of
// them in the budget, at least ceil(frames / n). A canvas of at most 256
// colours (most GIF canvases) is kept as one byte a pixel and a palette, a
// quarter of its size, so four times as many fit. When the budget turns out
// too small (a canvas of more colours, or what a "restore previous" frame
// saved), the spacing doubles and the key frames off the new spacing go.
class KeyFrames {
public:
    // One key frame: the canvas, or one palette index a pixel, and where the
    // decoder stood.
    struct Frame {
        std::unique_ptr<std::byte[]> pixels; // the canvas, or one palette index a pixel
        std::vector<std::uint32_t> palette; // empty: pixels holds the canvas as it was
        quorvel::core::ResumePoint point;
        std::uint64_t bytes = 0;
    };

    // Forgets every key frame and plans for an animation of frameCount
    // frames on a canvas of canvasBytes, within budgetBytes, key frames at
    // least minimumSpacing frames apart.
    void reset(std::uint64_t canvasBytes, int frameCount, std::uint64_t budgetBytes,
        int minimumSpacing = 1);
    // A new budget; key frames that no longer fit go.
    void setBudget(std::uint64_t budgetBytes);
    // Key frames are kept only once a jump has shown they pay: until then
    // (after every reset()) none is wanted or kept.
    void activate();
    bool active() const { return active_; }
    // Key frames are kept at the multiples of this (0: none).
    int spacing() const { return spacing_; }

    // Frame index has just been composited onto canvas and decoder stands
    // right after it: keeps a key frame there if one is due.
    void offer(int index, const QImage &canvas, const quorvel::core::GifDecoder &decoder);
    // offer() in two halves, for a frame composited on another thread:
    // wants() says whether a key frame at index would be kept now; take(),
    // which touches nothing of this object and may run on any thread, copies
    // it; adopt() keeps it if it is still wanted.
    bool wants(int index) const;
    // colourTable: scratch to reuse between calls (nullptr: a table of its own).
    static std::optional<Frame> take(const QImage &canvas, const quorvel::core::GifDecoder &decoder,
        std::vector<std::uint64_t> *colourTable = nullptr);
    void adopt(int index, Frame frame);
    // The key frame with the highest index at or before index; -1 if none.
    int nearestAtOrBefore(int index) const;
    // Puts key frame index back onto canvas and the decoder back to where it
    // stood; false (nothing changed) when that is no longer possible.
    bool restore(int index, QImage &canvas, quorvel::core::GifDecoder &decoder) const;
    // restore() of only area of the canvas, which must hold what it did
    // where the key frame's canvas differs outside it (the frame before, for
    // the area where the next one changes it).
    bool restore(int index, QImage &canvas, quorvel::core::GifDecoder &decoder,
        const quorvel::core::Rect &area) const;
    // restore() of a frame held elsewhere, onto a canvas of the size it was
    // taken from (area: all of it when null).
    static bool restore(const Frame &frame, QImage &canvas, quorvel::core::GifDecoder &decoder,
        const quorvel::core::Rect *area = nullptr);
    bool has(int index) const { return frames_.count(index) != 0; }
    // A copy of key frame index (nullopt when there is none or no memory).
    std::optional<Frame> copy(int index) const;
    // The highest key frame k with every key frame up to it kept (0: none),
    // so that decoding from k covers the rest.
    int keptFromStart() const;
    // Drops the key frames at or after index (the animation ends before it).
    void dropFrom(int index);
    // The key frames dropped (or not kept) since the last call, for the
    // caller to free where it costs no one time: a key frame of a large
    // canvas takes a millisecond to give back to the system.
    std::vector<Frame> takeReleased();

    std::uint64_t memoryBytes() const { return bytes_; }

private:
    bool keep(int index, Frame &frame);
    void plan();
    void respace(int spacing);
    static bool capture(
        const QImage &canvas, Frame *frame, std::vector<std::uint64_t> *colourTable);

    std::map<int, Frame> frames_;
    std::uint64_t canvasBytes_ = 0;
    std::uint64_t frameBytes_ = 0; // what one key frame is planned to take
    bool measured_ = false; // frameBytes_ is what the first key frame took
    std::uint64_t budget_ = 0;
    std::uint64_t bytes_ = 0;
    int frameCount_ = 0;
    int minimumSpacing_ = 1;
    int spacing_ = 0; // 0: none are kept
    bool active_ = false;
    std::vector<std::uint64_t> colourTable_; // reused by capture()
    std::vector<Frame> released_;
};
