// SPDX-License-Identifier: MIT
#pragma once

#include "engine/compositing/rowwriter.h"
#include "engine/gif/gifdecoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel::core {

// Puts decoded palette indices onto a canvas: one palette converted to the
// canvas byte order per frame, rows written straight into the canvas, and
// the frame disposals (clear a rectangle, save and restore one).
class Compositor {
public:
    static constexpr unsigned kPaletteSize = 256;

    // rgb holds entries * 3 bytes (entries 0 when the frame has no table).
    // Indices at or beyond entries, up to reached, are opaque black; those
    // from reached on keep what they held (the frame has no such index).
    void setPalette(const std::uint8_t *rgb, unsigned entries, PixelOrder order,
        unsigned reached = kPaletteSize);
    // The indices a frame of this LZW minimum code size can hold: those
    // below the clear code (literals of 256 and more are taken & 0xFF).
    static constexpr unsigned indicesReached(unsigned minCodeSize)
    {
        return minCodeSize >= 8 ? kPaletteSize : 1u << minCodeSize;
    }
    // How pixels of the transparent index are written.
    enum class Transparency : std::uint8_t {
        KeepCanvas, // not at all: the canvas keeps what was under them
        // As transparent black, for a frame drawn where the canvas is cleared
        // anyway: the frame then takes the path for opaque frames.
        WriteCleared,
    };
    // -1: none; any other value, even one beyond the table, is transparent
    // where it occurs. Set after the palette, and before every frame.
    void setTransparentIndex(
        int transparentIndex, Transparency transparency = Transparency::KeepCanvas);

    // Writes count pixels from indices to the canvas row at dst.
    void writeRow(std::byte *dst, const std::uint8_t *indices, std::size_t count) const
    {
        writer_(dst, indices, count, palette_.data(), transparentIndex_, streamingStores_);
    }
    // Forces a row writer, and whether opaque rows bypass the cache with
    // streaming stores (TestHooks; the engine itself uses Best, not streaming).
    void setRowWriter(RowWriterPath path, bool streamingStores)
    {
        writer_ = rowWriterFor(path);
        streamingStores_ = streamingStores;
    }
    void useRowWriterOf(const Compositor &other)
    {
        writer_ = other.writer_;
        streamingStores_ = other.streamingStores_;
    }

    // The smallest rectangle holding both (an empty one adds nothing).
    static Rect unite(const Rect &a, const Rect &b)
    {
        if (a.isEmpty())
            return b;
        if (b.isEmpty())
            return a;
        const std::uint32_t left = std::min(a.left, b.left);
        const std::uint32_t top = std::min(a.top, b.top);
        const std::uint32_t right = std::max(a.left + a.width, b.left + b.width);
        const std::uint32_t bottom = std::max(a.top + a.height, b.top + b.height);
        return {left, top, right - left, bottom - top};
    }

    // The part of a frame's rectangle that lies on a width x height canvas.
    static Rect clip(const FrameInfo &frame, std::uint32_t width, std::uint32_t height)
    {
        if (frame.left >= width || frame.top >= height || frame.width == 0 || frame.height == 0)
            return {};
        return {frame.left, frame.top, std::min<std::uint32_t>(frame.width, width - frame.left),
            std::min<std::uint32_t>(frame.height, height - frame.top)};
    }

    static void clearRect(const CanvasView &canvas, const Rect &rect);
    // Clears the part of outer (at the canvas origin) that lies outside inner,
    // a rectangle within it.
    static void clearAround(const CanvasView &canvas, const Rect &outer, const Rect &inner);

    // Keeps a copy of rect for restorePrevious(). maxBytes is reserved once
    // so that later frames reuse the buffer. Returns false when out of memory.
    bool save(const CanvasView &canvas, const Rect &rect, std::size_t maxBytes);
    // Puts the saved rectangle back and returns it (empty when none was saved).
    // The copy is kept: until the canvas changes again, saving the same
    // rectangle costs nothing (chains of "restore previous" frames).
    Rect restorePrevious(const CanvasView &canvas);
    // The canvas changed (a frame was drawn or cleared).
    void canvasChanged() { copyMatchesCanvas_ = false; }
    void forgetSaved()
    {
        savedRect_ = {};
        copyMatchesCanvas_ = false;
    }
    // forgetSaved(), and frees the buffer save() uses when it holds more
    // than keepBytes.
    void forgetSaved(std::size_t keepBytes);

    // The rectangle kept for restorePrevious() (empty when none is) and its
    // pixels, rect.width * 4 bytes a row, rows one after another.
    const Rect &savedRect() const { return savedRect_; }
    const std::byte *savedPixels() const { return saved_; }
    // Keeps rect with those pixels for restorePrevious(), as if save() had
    // copied them from the canvas. Returns false when out of memory.
    bool setSaved(const Rect &rect, const std::byte *pixels, std::size_t maxBytes);
    // Keeps rect for restorePrevious() with pixels the caller writes into the
    // buffer returned, rect.width * 4 bytes a row, before the next call. The
    // buffer must have been reserved (reserveSaved()) for rect.
    std::byte *keepSaved(const Rect &rect);
    // Allocates the buffer save() uses, so that later saves up to bytes
    // cannot fail; a buffer that grows loses what it held. Returns false when
    // out of memory.
    bool reserveSaved(std::size_t bytes);
    // Makes save() use the caller's buffer of capacity bytes, which must
    // outlive this use of it (until the next call or a larger reserveSaved()).
    void useSavedBuffer(std::byte *buffer, std::size_t capacity);

private:
    std::array<std::uint32_t, kPaletteSize> palette_{};
    int transparentIndex_ = -1;
    RowWriter writer_ = rowWriterFor(RowWriterPath::Best);
    bool streamingStores_ = false;
    // The entry set to transparent black for Transparency::WriteCleared, and
    // its colour, put back by the next setTransparentIndex().
    int clearedEntry_ = -1;
    std::uint32_t clearedEntryColour_ = 0;
    std::unique_ptr<std::byte[]> ownSaved_;
    std::byte *saved_ = nullptr; // ownSaved_, or a buffer of the caller's
    std::size_t savedCapacity_ = 0;
    Rect savedRect_;
    Rect copyRect_; // what saved_ holds
    bool copyMatchesCanvas_ = false; // saved_ equals the canvas at copyRect_
};

} // namespace quorvel::core
