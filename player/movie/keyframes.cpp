// SPDX-License-Identifier: MIT
#include "movie/keyframes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace core = quorvel::core;

namespace {

// Keeps copies of a movie's canvas, each with a decoder resume point, at multiples of a spacing,
// so a jump can begin at a nearby copy. plan() derives the spacing from the budget and the size of
// one frame; offer() and adopt() store what the spacing wants, doubling it when bytes_ would pass
// budget_. nearestAtOrBefore() finds an index, and restore() brings back its pixels and decoder
// state. Frames thinned out or refused wait in released_ for takeReleased(). Nothing is kept until
// reset() and then activate() have run.
constexpr std::size_t kMaxColours = 256;

// Each pixel's index in a palette of the canvas's colours, found through an
// open-addressing table of (colour, index + 1) pairs that stays nearly empty
// (256 colours in 16384 entries), so that nearly every pixel takes one look;
// false when there are more than 256 colours.
bool toIndices(const std::uint32_t *pixels, std::size_t count, std::uint8_t *indices,
    std::vector<std::uint32_t> *palette, std::vector<std::uint64_t> *table)
{
    constexpr std::size_t kEntries = 16384;
    // Zero marks an empty slot, which is why index + 1 is stored: colour 0 at index 0 becomes 1
    // and not 0.
    table->assign(kEntries, 0);
    std::uint64_t *entries = table->data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t colour = pixels[i];
        // The product wraps at 32 bits and its top 14 bits pick one of the 16384 slots: colour 1
        // lands in slot 10125.
        std::size_t at = (colour * 0x9E3779B1u) >> 18;
        std::uint64_t entry = entries[at];
        while (entry != 0 && std::uint32_t(entry >> 32) != colour) {
            // Tries the next slot, going from 16383 back to 0. The search ends because at most 256
            // slots are ever filled.
            at = (at + 1) & (kEntries - 1);
            entry = entries[at];
        }
        if (entry == 0) {
            if (palette->size() == kMaxColours)
                return false;
            entry = (std::uint64_t(colour) << 32) | (palette->size() + 1);
            entries[at] = entry;
            palette->push_back(colour);
        }
        // The cast drops the colour in the upper half: a stored 256 gives index 255.
        indices[i] = std::uint8_t(entry - 1);
    }
    return true;
}

} // namespace

void KeyFrames::reset(
    std::uint64_t canvasBytes, int frameCount, std::uint64_t budgetBytes, int minimumSpacing)
{
    frames_.clear();
    released_.clear();
    bytes_ = 0;
    canvasBytes_ = canvasBytes;
    // The raw canvas size serves as the estimate until keep() measures a real frame.
    frameBytes_ = canvasBytes;
    measured_ = false;
    frameCount_ = frameCount;
    minimumSpacing_ = std::max(minimumSpacing, 1);
    budget_ = budgetBytes;
    spacing_ = 0;
    active_ = false;
    plan();
}

void KeyFrames::activate()
{
    if (active_)
        return;
    active_ = true;
    plan();
}

void KeyFrames::setBudget(std::uint64_t budgetBytes)
{
    budget_ = budgetBytes;
    plan();
}

void KeyFrames::plan()
{
    const std::uint64_t room = frameBytes_ == 0 ? 0 : budget_ / frameBytes_;
    // Frame 0 needs none: it is drawn on a cleared canvas.
    if (!active_ || room == 0 || frameCount_ <= 1) {
        respace(0);
        return;
    }
    const auto wanted = std::uint64_t(frameCount_ - 1);
    // Rounded up so the frames fit: with 101 frames, room for 10 gives a spacing of 10, and room
    // for 9 gives 12, which keeps 8.
    const auto spacing
        = std::max<std::uint64_t>(std::uint64_t(minimumSpacing_), (wanted + room - 1) / room);
    // No multiple but 0 would fall inside the animation.
    if (spacing >= std::uint64_t(frameCount_)) {
        respace(0);
        return;
    }
    // Never closer than now: the key frames kept stay on the spacing.
    respace(frames_.empty() ? int(spacing) : std::max(int(spacing), spacing_));
    // Kept frames can be larger than the estimate. Doubling keeps the survivors on the spacing: of
    // 10, 20, 30 and 40, going from 10 to 20 leaves 20 and 40.
    while (spacing_ != 0 && bytes_ > budget_)
        respace(spacing_ * 2 >= frameCount_ ? 0 : spacing_ * 2);
}

// Releases each frame that is off the new spacing and takes its bytes off the sum; a spacing of 0
// releases them all.
void KeyFrames::respace(int spacing)
{
    spacing_ = spacing;
    for (auto it = frames_.begin(); it != frames_.end();) {
        if (spacing_ == 0 || it->first % spacing_ != 0) {
            bytes_ -= it->second.bytes;
            released_.push_back(std::move(it->second));
            it = frames_.erase(it);
        } else {
            ++it;
        }
    }
}

// Tries one byte a pixel with a palette, then falls back to a raw copy when rows are padded or
// there are too many colours. An empty palette is what tells restore() and copy() that the pixels
// are raw.
bool KeyFrames::capture(const QImage &canvas, Frame *frame, std::vector<std::uint64_t> *colourTable)
{
    const auto count = std::size_t(canvas.width()) * std::size_t(canvas.height());
    const auto bytes = std::size_t(canvas.sizeInBytes());
    // toIndices() walks the pixels as one run, so padding between rows would be read as colours.
    const bool packed = std::size_t(canvas.bytesPerLine()) == std::size_t(canvas.width()) * 4;
    if (packed) {
        try {
            auto indices = std::make_unique_for_overwrite<std::byte[]>(count);
            frame->palette.reserve(kMaxColours);
            if (toIndices(reinterpret_cast<const std::uint32_t *>(canvas.constBits()), count,
                    reinterpret_cast<std::uint8_t *>(indices.get()), &frame->palette,
                    colourTable)) {
                frame->palette.shrink_to_fit();
                frame->pixels = std::move(indices);
                // A 100 by 100 canvas whose palette shrinks to 16 colours takes 10000 + 64 bytes,
                // against 40000 raw.
                frame->bytes = count + frame->palette.capacity() * 4;
                return true;
            }
        } catch (const std::bad_alloc &) {
            // The raw copy needs four times as much for its pixels, so it is not tried.
            return false;
        }
        // toIndices() leaves a full palette when it gives up; kept, it would make restore() read
        // raw pixels as indices.
        frame->palette = {};
    }
    frame->pixels.reset(new (std::nothrow) std::byte[bytes]);
    if (!frame->pixels)
        return false;
    std::memcpy(frame->pixels.get(), canvas.constBits(), bytes);
    frame->bytes = bytes;
    return true;
}

bool KeyFrames::wants(int index) const
{
    return spacing_ != 0 && index > 0 && index % spacing_ == 0 && frames_.count(index) == 0;
}

void KeyFrames::offer(int index, const QImage &canvas, const core::GifDecoder &decoder)
{
    // copy() works out its sizes from canvasBytes_, so frames of another canvas size must stay
    // out.
    if (!wants(index) || std::uint64_t(canvas.sizeInBytes()) != canvasBytes_)
        return;
    if (std::optional<Frame> frame = take(canvas, decoder, &colourTable_))
        adopt(index, std::move(*frame));
}

std::optional<KeyFrames::Frame> KeyFrames::take(
    const QImage &canvas, const core::GifDecoder &decoder, std::vector<std::uint64_t> *colourTable)
{
    Frame frame;
    std::vector<std::uint64_t> ownTable;
    if (!decoder.saveResumePoint(&frame.point)
        || !capture(canvas, &frame, colourTable ? colourTable : &ownTable))
        return std::nullopt;
    // The decoder's saved state counts against the budget as well as the pixels.
    frame.bytes += frame.point.memoryBytes();
    return frame;
}

void KeyFrames::adopt(int index, Frame frame)
{
    // keep() moves from the frame only when it succeeds, so a refused one is still whole here.
    if (!keep(index, frame))
        released_.push_back(std::move(frame));
}

bool KeyFrames::keep(int index, Frame &frame)
{
    if (!wants(index))
        return false;
    if (!measured_) {
        // Plan again from what a key frame of this animation really takes.
        measured_ = true;
        // At least 1, because plan() takes 0 as having no room.
        frameBytes_ = std::max<std::uint64_t>(frame.bytes, 1);
        plan();
        // Nothing is kept yet, so the new plan may also narrow the spacing: going from 10 to 4
        // leaves frame 10 off it.
        if (spacing_ == 0 || index % spacing_ != 0)
            return false;
    }
    while (bytes_ + frame.bytes > budget_) {
        if (spacing_ * 2 >= frameCount_) // not even two fit
            return false;
        // Makes room by thinning, which can rule out the new frame itself: from 10 to 20, frame 40
        // stays wanted but frame 30 does not.
        respace(spacing_ * 2);
        if (index % spacing_ != 0)
            return false;
    }
    bytes_ += frame.bytes;
    // wants() has ruled out a duplicate, so this does insert and bytes_ stays exact.
    frames_.emplace(index, std::move(frame));
    return true;
}

std::vector<KeyFrames::Frame> KeyFrames::takeReleased()
{
    return std::exchange(released_, {});
}

int KeyFrames::nearestAtOrBefore(int index) const
{
    // With 10, 20 and 30 kept, 25 and 20 both give 20, while 5 gives -1.
    auto it = frames_.upper_bound(index);
    if (it == frames_.begin())
        return -1;
    return std::prev(it)->first;
}

bool KeyFrames::restore(int index, QImage &canvas, core::GifDecoder &decoder) const
{
    const auto it = frames_.find(index);
    if (it == frames_.end() || std::uint64_t(canvas.sizeInBytes()) != canvasBytes_)
        return false;
    return restore(it->second, canvas, decoder);
}

bool KeyFrames::restore(
    int index, QImage &canvas, core::GifDecoder &decoder, const core::Rect &area) const
{
    const auto it = frames_.find(index);
    if (it == frames_.end() || std::uint64_t(canvas.sizeInBytes()) != canvasBytes_)
        return false;
    return restore(it->second, canvas, decoder, &area);
}

// The canvas must have the size and row layout the frame was taken from. The decoder is resumed
// last among the checks, so an area out of bounds changes neither it nor the canvas, and a failed
// resume leaves the pixels alone.
bool KeyFrames::restore(
    const Frame &frame, QImage &canvas, core::GifDecoder &decoder, const core::Rect *area)
{
    const auto width = std::uint32_t(canvas.width());
    const auto height = std::uint32_t(canvas.height());
    const core::Rect all{0, 0, width, height};
    const core::Rect &rect = area ? *area : all;
    if (!frame.pixels || rect.left + rect.width > width || rect.top + rect.height > height
        || !decoder.resume(frame.point))
        return false;
    // bits() of the movie's canvas never detaches: the canvas is never shared.
    std::byte *const bits = reinterpret_cast<std::byte *>(canvas.bits());
    const auto stride = std::size_t(canvas.bytesPerLine());
    for (std::uint32_t y = rect.top; y < rect.top + rect.height; ++y) {
        std::byte *const row = bits + y * stride + std::size_t(rect.left) * 4;
        if (frame.palette.empty()) {
            std::memcpy(row, frame.pixels.get() + y * stride + std::size_t(rect.left) * 4,
                std::size_t(rect.width) * 4);
            continue;
        }
        auto *out = reinterpret_cast<std::uint32_t *>(row);
        // Indices have no row padding, so they are addressed by width and not by stride: at a
        // width of 100, row 2 and column 5 is index 205.
        const auto *indices = reinterpret_cast<const std::uint8_t *>(frame.pixels.get())
            + std::size_t(y) * width + rect.left;
        const std::uint32_t *palette = frame.palette.data();
        for (std::uint32_t x = 0; x < rect.width; ++x)
            out[x] = palette[indices[x]];
    }
    return true;
}

std::optional<KeyFrames::Frame> KeyFrames::copy(int index) const
{
    const auto it = frames_.find(index);
    if (it == frames_.end())
        return std::nullopt;
    const Frame &from = it->second;
    // Indices are one byte a pixel of a canvas of four.
    const std::size_t bytes = from.palette.empty() ? canvasBytes_ : canvasBytes_ / 4;
    Frame made;
    made.pixels.reset(new (std::nothrow) std::byte[bytes]);
    if (!made.pixels)
        return std::nullopt;
    // Copying the palette or resume point can throw; running out of memory then looks the same to
    // the caller as a missing frame.
    try {
        made.palette = from.palette;
        made.point = from.point;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    std::memcpy(made.pixels.get(), from.pixels.get(), bytes);
    made.bytes = from.bytes;
    return made;
}

int KeyFrames::keptFromStart() const
{
    int kept = 0;
    if (spacing_ == 0)
        return kept;
    // Stops at the first gap: at a spacing of 10 with 10, 20 and 40 kept, the result is 20;
    // without 10 it is 0.
    for (int at = spacing_; at < frameCount_ && frames_.count(at) != 0; at += spacing_)
        kept = at;
    return kept;
}

void KeyFrames::dropFrom(int index)
{
    // Includes index itself. The spacing is unchanged, so wants() asks for these frames again.
    for (auto it = frames_.lower_bound(index); it != frames_.end();) {
        bytes_ -= it->second.bytes;
        released_.push_back(std::move(it->second));
        it = frames_.erase(it);
    }
}
