// SPDX-License-Identifier: MIT
#pragma once

#include "engine/compositing/compositor.h"
#include "engine/compositing/framepixels.h"
#include "engine/gif/gifdecoder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::core {

// Applies frames, one after another, to a band of the canvas's rows: the
// disposal of the frame before, the clearing before frame 0, the copy a
// "restore previous" frame needs, the palette and the frame's rows. The
// single-threaded decoder uses one band holding every row; the parallel
// decoder gives each thread bands of its own, each of which sees every frame
// in order, so the rules below are the only ones either path follows.
class BandCompositor {
public:
    // Rows [top, bottom) of an animation width x height.
    void setBand(
        std::uint32_t width, std::uint32_t height, std::uint32_t top, std::uint32_t bottom);
    std::uint32_t top() const { return top_; }

    // Forgets what the animation before left (the palette held, the copy
    // for "restore previous") before the band is used for another one; keeps
    // the copy's buffer when it holds no more than keepSavedBytes.
    void restart(std::size_t keepSavedBytes);

    // Bytes reserved for the copy a "restore previous" frame makes of its
    // part of this band (see Compositor::save).
    void setSavedLimit(std::size_t bytes) { savedLimit_ = bytes; }

    // Frame 0, when it is not "restore previous", covers its rectangle, its
    // transparent pixels written as transparent black: the rectangle is
    // cleared only where the frame leaves it undrawn (for an interlaced frame
    // cut short, the rows of the passes not read).
    static bool coversCleared(const FrameInfo &f, std::size_t index, const Rect &clipped);

    // Readies the band for frames[index]: clears it before frame 0, or applies
    // the previous frame's disposal, and copies what a "restore previous"
    // frame will give back. Returns the area changed within the band (canvas
    // coordinates), or nullopt when the copy could not be allocated.
    std::optional<Rect> begin(
        const CanvasView &canvas, std::span<const FrameInfo> frames, std::size_t index);

    // The palette for frames[index] = f: its local table, or the animation's
    // global one (converted once for all frames that use it); its transparent
    // pixels written as transparent black where it covers a cleared canvas.
    void usePalette(const FrameInfo &f, std::size_t index, const std::uint8_t *rgb,
        unsigned entries, PixelOrder order);

    // Writes count pixels of canvas row y (within the band) from x = left on.
    void writeRow(const CanvasView &canvas, std::uint32_t y, std::uint32_t left,
        const std::uint8_t *indices, std::size_t count) const
    {
        compositor_.writeRow(
            canvas.pixels + std::size_t(y) * canvas.stride + std::size_t(left) * 4, indices, count);
    }

    // After the frame's rows: clears what frame 0 drawn over a rectangle it
    // did not clear first left undrawn.
    void finish(const CanvasView &canvas, const FrameInfo &f, std::size_t index,
        const Rect &clipped, const Coverage &drawn);

    // An opaque interlaced frame 0 cut short shows, as browsers show it, each
    // row not decoded as a copy of the nearest complete row above it (the
    // rows of the passes not read yet), so the picture is coarse but whole.
    // The pixels decoded in a partial row stay; the rest of it is copied
    // too. Reads rows above any band: called on the whole canvas once the
    // frame is drawn (a frame cut short is damaged, so it is the last).
    static void fillUndecodedRows(const CanvasView &canvas, const FrameInfo &f, std::size_t index,
        const Rect &clipped, const Coverage &drawn);

    // The rows of r that lie in the band, or an empty rect.
    Rect inBand(const Rect &r) const;

    Compositor &compositor() { return compositor_; }
    const Compositor &compositor() const { return compositor_; }

private:
    // The band as a canvas of its own, and a rect of the canvas in its terms.
    CanvasView view(const CanvasView &canvas) const;
    Rect toBand(const Rect &r) const;
    Rect toCanvas(const Rect &r) const;

    Compositor compositor_;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t top_ = 0, bottom_ = 0;
    std::size_t savedLimit_ = 0;
    // The order the palette holds the global table in, if it does, and how
    // many of its entries.
    std::optional<PixelOrder> globalPaletteOrder_;
    unsigned globalPaletteReached_ = 0;
};

} // namespace quorvel::core
