#include "compositor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void Compositor::setPalette(const std::uint8_t *rgb, unsigned entries, PixelOrder order)
{
    entries = std::min(entries, kPaletteSize);
    for (unsigned i = 0; i < entries; ++i)
        palette_[i] = packPixel(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], order);
    const std::uint32_t black = packPixel(0, 0, 0, order);
    for (unsigned i = entries; i < kPaletteSize; ++i)
        palette_[i] = black;
}

void Compositor::setTransparentIndex(int transparentIndex)
{
    transparentIndex_
        = transparentIndex >= 0 && transparentIndex < int(kPaletteSize) ? transparentIndex : -1;
}

void Compositor::writeRow(std::byte *dst, const std::uint8_t *indices, std::size_t count) const
{
    const std::uint32_t *palette = palette_.data();
    auto put = [&](std::size_t x) { std::memcpy(dst + 4 * x, &palette[indices[x]], 4); };
    // Runs of opaque pixels: eight palette stores per step.
    auto putEight = [&](std::size_t x) {
        for (std::size_t i = 0; i < 8; ++i)
            put(x + i);
    };
    std::size_t x = 0;
    if (transparentIndex_ < 0) {
        for (; x + 8 <= count; x += 8)
            putEight(x);
        for (; x < count; ++x)
            put(x);
        return;
    }
    // Delta frames mix long transparent and long opaque runs: test 16 indices
    // at once, and where both meet store only the opaque ones.
    const auto transparent = static_cast<std::uint8_t>(transparentIndex_);
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(transparent));
    for (; x + 16 <= count; x += 16) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i *>(indices + x));
        const auto clear = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, pattern)));
        if (clear == 0xFFFF)
            continue;
        if (clear == 0) {
            putEight(x);
            putEight(x + 8);
            continue;
        }
        for (unsigned opaque = ~clear & 0xFFFF; opaque != 0; opaque &= opaque - 1)
            put(x + unsigned(std::countr_zero(opaque)));
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const std::uint64_t pattern8 = kOnes * transparent;
    for (; x + 8 <= count; x += 8) {
        std::uint64_t group;
        std::memcpy(&group, indices + x, 8);
        const std::uint64_t diff = group ^ pattern8; // zero bytes mark transparent pixels
        if (diff == 0)
            continue;
        if (((diff - kOnes) & ~diff & kHighs) == 0) {
            putEight(x);
            continue;
        }
        for (std::size_t i = 0; i < 8; ++i)
            if (indices[x + i] != transparent)
                put(x + i);
    }
    for (; x < count; ++x)
        if (indices[x] != transparent)
            put(x);
}

Rect Compositor::clip(const FrameInfo &frame, std::uint32_t width, std::uint32_t height)
{
    if (frame.left >= width || frame.top >= height || frame.width == 0 || frame.height == 0)
        return {};
    return {frame.left, frame.top, std::min<std::uint32_t>(frame.width, width - frame.left),
        std::min<std::uint32_t>(frame.height, height - frame.top)};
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
    try {
        if (saved_.size() < std::max(bytes, maxBytes))
            saved_.resize(std::max(bytes, maxBytes));
    } catch (const std::bad_alloc &) {
        savedRect_ = {};
        return false;
    }
    for (std::uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(
            saved_.data() + y * rowBytes, pixelAt(canvas, rect.left, rect.top + y), rowBytes);
    savedRect_ = rect;
    copyRect_ = rect;
    return true;
}

Rect Compositor::restorePrevious(const CanvasView &canvas)
{
    const Rect rect = savedRect_;
    const std::size_t rowBytes = std::size_t(rect.width) * 4;
    for (std::uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(
            pixelAt(canvas, rect.left, rect.top + y), saved_.data() + y * rowBytes, rowBytes);
    savedRect_ = {};
    copyMatchesCanvas_ = !rect.isEmpty();
    return rect;
}

bool Compositor::setSaved(const Rect &rect, const std::byte *pixels, std::size_t maxBytes)
{
    copyMatchesCanvas_ = false;
    const std::size_t bytes = std::size_t(rect.width) * 4 * rect.height;
    if (rect.isEmpty()) {
        savedRect_ = {};
        return true;
    }
    try {
        if (saved_.size() < std::max(bytes, maxBytes))
            saved_.resize(std::max(bytes, maxBytes));
    } catch (const std::bad_alloc &) {
        savedRect_ = {};
        return false;
    }
    std::memcpy(saved_.data(), pixels, bytes);
    savedRect_ = rect;
    copyRect_ = rect;
    return true;
}

} // namespace quorvel::core
