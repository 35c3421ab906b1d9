// SPDX-License-Identifier: MIT
#include "engine/compositing/bandcompositor.h"

#include <algorithm>
#include <cstring>

namespace quorvel::core {

void BandCompositor::setBand(
    std::uint32_t width, std::uint32_t height, std::uint32_t top, std::uint32_t bottom)
{
    width_ = width;
    height_ = height;
    top_ = std::min(top, height);
    bottom_ = std::clamp(bottom, top_, height);
}

void BandCompositor::restart(std::size_t keepSavedBytes)
{
    compositor_.forgetSaved(keepSavedBytes);
    globalPaletteOrder_.reset();
}

bool BandCompositor::coversCleared(const FrameInfo &f, std::size_t index, const Rect &clipped)
{
    return index == 0 && f.disposal() != Disposal::RestorePrevious && !clipped.isEmpty();
}

CanvasView BandCompositor::view(const CanvasView &canvas) const
{
    CanvasView band = canvas;
    band.height = bottom_ - top_;
    if (band.height != 0)
        band.pixels += std::size_t(top_) * canvas.stride;
    return band;
}

Rect BandCompositor::inBand(const Rect &r) const
{
    const std::uint32_t from = std::max(r.top, top_);
    const std::uint32_t to = std::min(r.top + r.height, bottom_);
    if (r.isEmpty() || from >= to)
        return {};
    return {r.left, from, r.width, to - from};
}

Rect BandCompositor::toBand(const Rect &r) const
{
    Rect part = inBand(r);
    if (!part.isEmpty())
        part.top -= top_;
    return part;
}

Rect BandCompositor::toCanvas(const Rect &r) const
{
    if (r.isEmpty())
        return {};
    return {r.left, r.top + top_, r.width, r.height};
}

std::optional<Rect> BandCompositor::begin(
    const CanvasView &canvas, std::span<const FrameInfo> frames, std::size_t index)
{
    const CanvasView band = view(canvas);
    const FrameInfo &f = frames[index];
    const Rect clipped = Compositor::clip(f, width_, height_);
    Rect dirty;
    if (index == 0) {
        const Rect whole{0, 0, width_, band.height};
        const Rect drawn = toBand(clipped);
        if (coversCleared(f, index, clipped) && !drawn.isEmpty())
            Compositor::clearAround(band, whole, drawn);
        else
            Compositor::clearRect(band, whole);
        compositor_.forgetSaved();
        dirty = toCanvas(whole);
    } else {
        const FrameInfo &previous = frames[index - 1];
        if (previous.disposal() == Disposal::RestoreBackground) {
            const Rect r = toBand(Compositor::clip(previous, width_, height_));
            Compositor::clearRect(band, r);
            compositor_.canvasChanged();
            dirty = toCanvas(r);
        } else if (previous.disposal() == Disposal::RestorePrevious) {
            dirty = toCanvas(compositor_.restorePrevious(band));
        }
    }
    if (f.disposal() == Disposal::RestorePrevious
        && !compositor_.save(band, toBand(clipped), savedLimit_))
        return std::nullopt;
    compositor_.canvasChanged(); // the frame is drawn next
    return dirty;
}

void BandCompositor::usePalette(const FrameInfo &f, std::size_t index, const std::uint8_t *rgb,
    unsigned entries, PixelOrder order)
{
    const unsigned reached = Compositor::indicesReached(f.lzwMinCodeSize);
    if (f.hasLocalColorTable) {
        globalPaletteOrder_.reset();
        compositor_.setPalette(rgb, entries, order, reached);
    } else if (globalPaletteOrder_ != order || globalPaletteReached_ < reached) {
        compositor_.setPalette(rgb, entries, order, reached);
        globalPaletteOrder_ = order;
        globalPaletteReached_ = reached;
    }
    compositor_.setTransparentIndex(f.transparentIndex,
        coversCleared(f, index, Compositor::clip(f, width_, height_))
            ? Compositor::Transparency::WriteCleared
            : Compositor::Transparency::KeepCanvas);
}

void BandCompositor::finish(const CanvasView &canvas, const FrameInfo &f, std::size_t index,
    const Rect &clipped, const Coverage &drawn)
{
    // An interlaced frame's rows are counted in the order they arrive, those
    // below the canvas included.
    if (!coversCleared(f, index, clipped)
        || drawn.rows >= (f.interlaced ? std::uint32_t(f.height) : clipped.height))
        return;
    const CanvasView band = view(canvas);
    const auto skip = static_cast<std::uint32_t>(drawn.pixels);
    if (f.interlaced) {
        // The rows not decoded lie all over the rectangle: each is cleared
        // by the place it would have arrived at.
        const Rect rows = inBand(clipped);
        for (std::uint32_t y = rows.top; y < rows.top + rows.height; ++y) {
            const std::uint32_t arrival = RowSequence::arrivalOf(y - f.top, f.height);
            if (arrival >= drawn.rows) {
                const std::uint32_t kept = arrival == drawn.rows ? skip : 0;
                Compositor::clearRect(
                    band, toBand({clipped.left + kept, y, clipped.width - kept, 1}));
            }
        }
        return;
    }
    Compositor::clearRect(
        band, toBand({clipped.left + skip, clipped.top + drawn.rows, clipped.width - skip, 1}));
    Compositor::clearRect(band,
        toBand({clipped.left, clipped.top + drawn.rows + 1, clipped.width,
            clipped.height - drawn.rows - 1}));
}

void BandCompositor::fillUndecodedRows(const CanvasView &canvas, const FrameInfo &f,
    std::size_t index, const Rect &clipped, const Coverage &drawn)
{
    if (index != 0 || !f.interlaced || f.transparentIndex >= 0 || drawn.rows >= clipped.height)
        return;
    const std::size_t rowBytes = std::size_t(clipped.width) * 4;
    const std::byte *source = nullptr;
    for (std::uint32_t y = 0; y < clipped.height; ++y) {
        std::byte *row = canvas.pixels + std::size_t(clipped.top + y) * canvas.stride
            + std::size_t(clipped.left) * 4;
        const std::uint32_t arrival = RowSequence::arrivalOf(clipped.top - f.top + y, f.height);
        if (arrival < drawn.rows) {
            source = row;
            continue;
        }
        if (source == nullptr)
            continue;
        const std::size_t kept = arrival == drawn.rows ? drawn.pixels * 4 : 0;
        std::memcpy(row + kept, source + kept, rowBytes - kept);
    }
}

} // namespace quorvel::core
