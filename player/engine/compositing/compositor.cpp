// SPDX-License-Identifier: MIT
#include "engine/compositing/compositor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace quorvel::core {

namespace {

std::uint32_t packPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, PixelOrder order)
{
    const std::uint8_t bytes[4]
        = {order == PixelOrder::RGBA ? r : b, g, order == PixelOrder::RGBA ? b : r, 0xFF};
    std::uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

std::byte *pixelAt(const CanvasView &canvas, std::uint32_t x, std::uint32_t y)
{
    return canvas.pixels + std::size_t(y) * canvas.stride + std::size_t(x) * 4;
}

} // namespace

void Compositor::setPalette(
    const std::uint8_t *rgb, unsigned entries, PixelOrder order, unsigned reached)
{
    reached = std::min(reached, kPaletteSize);
    entries = std::min(entries, reached);
    unsigned i = 0;
    // Byte i of a pixel is bits 8i to 8i+7 of its word on a little-endian
    // machine: each entry but the last is one 4-byte load of its colour and
    // the next entry's first byte, which the alpha byte replaces.
    if constexpr (std::endian::native == std::endian::little) {
#pragma GCC unroll 4
        for (; i + 1 < entries; ++i) {
            std::uint32_t v;
            std::memcpy(&v, rgb + 3 * i, sizeof v);
            palette_[i] = (order == PixelOrder::RGBA ? v : __builtin_bswap32(v << 8)) | 0xFF000000u;
        }
    }
    for (; i < entries; ++i)
        palette_[i] = packPixel(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], order);
    std::fill(palette_.begin() + entries, palette_.begin() + reached, packPixel(0, 0, 0, order));
    clearedEntry_ = -1;
}

void Compositor::setTransparentIndex(int transparentIndex, Transparency transparency)
{
    if (clearedEntry_ >= 0)
        palette_[clearedEntry_] = clearedEntryColour_;
    clearedEntry_ = -1;
    transparentIndex_
        = transparentIndex >= 0 && transparentIndex < int(kPaletteSize) ? transparentIndex : -1;
    if (transparency == Transparency::WriteCleared && transparentIndex_ >= 0) {
        clearedEntry_ = transparentIndex_;
        clearedEntryColour_ = palette_[clearedEntry_];
        palette_[clearedEntry_] = 0; // transparent black, as the canvas is cleared
        transparentIndex_ = -1;
    }
}

void Compositor::clearRect(const CanvasView &canvas, const Rect &rect)
{
    // An empty canvas may have no buffer at all.
    if (rect.isEmpty())
        return;
    for (std::uint32_t y = 0; y < rect.height; ++y)
        std::memset(pixelAt(canvas, rect.left, rect.top + y), 0, std::size_t(rect.width) * 4);
}

void Compositor::clearAround(const CanvasView &canvas, const Rect &outer, const Rect &inner)
{
    if (inner == outer)
        return; // the common first frame, as large as the canvas
    const std::uint32_t right = inner.left + inner.width;
    const std::uint32_t bottom = inner.top + inner.height;
    clearRect(canvas, {0, 0, outer.width, inner.top});
    clearRect(canvas, {0, inner.top, inner.left, inner.height});
    clearRect(canvas, {right, inner.top, outer.width - right, inner.height});
    clearRect(canvas, {0, bottom, outer.width, outer.height - bottom});
}

bool Compositor::save(const CanvasView &canvas, const Rect &rect, std::size_t maxBytes)
{
    if (rect.isEmpty()) {
        savedRect_ = {};
        return true;
    }
    if (copyMatchesCanvas_ && rect == copyRect_) {
        savedRect_ = rect;
        return true;
    }
    const std::size_t rowBytes = std::size_t(rect.width) * 4;
    const std::size_t bytes = rowBytes * rect.height;
    if (!reserveSaved(std::max(bytes, maxBytes))) {
        savedRect_ = {};
        return false;
    }
    for (std::uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(saved_ + y * rowBytes, pixelAt(canvas, rect.left, rect.top + y), rowBytes);
    savedRect_ = rect;
    copyRect_ = rect;
    return true;
}

Rect Compositor::restorePrevious(const CanvasView &canvas)
{
    const Rect rect = savedRect_;
    const std::size_t rowBytes = std::size_t(rect.width) * 4;
    for (std::uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(pixelAt(canvas, rect.left, rect.top + y), saved_ + y * rowBytes, rowBytes);
    savedRect_ = {};
    copyMatchesCanvas_ = !rect.isEmpty();
    return rect;
}

bool Compositor::setSaved(const Rect &rect, const std::byte *pixels, std::size_t maxBytes)
{
    copyMatchesCanvas_ = false;
    if (rect.isEmpty()) {
        savedRect_ = {};
        return true;
    }
    const std::size_t bytes = std::size_t(rect.width) * 4 * rect.height;
    if (!reserveSaved(std::max(bytes, maxBytes))) {
        savedRect_ = {};
        return false;
    }
    std::memcpy(saved_, pixels, bytes);
    savedRect_ = rect;
    copyRect_ = rect;
    return true;
}

std::byte *Compositor::keepSaved(const Rect &rect)
{
    savedRect_ = rect;
    copyRect_ = rect;
    copyMatchesCanvas_ = false;
    return saved_;
}

void Compositor::forgetSaved(std::size_t keepBytes)
{
    forgetSaved();
    if (savedCapacity_ > keepBytes) {
        ownSaved_.reset();
        saved_ = nullptr;
        savedCapacity_ = 0;
    }
}

// The buffer is left uninitialised: only what save() copied is read.
bool Compositor::reserveSaved(std::size_t bytes)
{
    if (savedCapacity_ >= bytes)
        return true;
    std::unique_ptr<std::byte[]> bigger(new (std::nothrow) std::byte[bytes]);
    if (!bigger)
        return false;
    // What the old buffer held is not kept: every caller fills it next.
    ownSaved_ = std::move(bigger);
    saved_ = ownSaved_.get();
    copyMatchesCanvas_ = false;
    savedCapacity_ = bytes;
    return true;
}

void Compositor::useSavedBuffer(std::byte *buffer, std::size_t capacity)
{
    ownSaved_.reset();
    saved_ = buffer;
    savedCapacity_ = capacity;
    savedRect_ = {};
    copyMatchesCanvas_ = false;
}

} // namespace quorvel::core
