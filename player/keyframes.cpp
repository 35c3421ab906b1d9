#include "keyframes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace core = quorvel::core;

void KeyFrames::reset(
    std::uint64_t canvasBytes, int frameCount, std::uint64_t budgetBytes, int minimumSpacing)
{
    frames_.clear();
    bytes_ = 0;
    canvasBytes_ = canvasBytes;
    frameCount_ = frameCount;
    minimumSpacing_ = std::max(minimumSpacing, 1);
    budget_ = 0;
    spacing_ = 0;
    setBudget(budgetBytes);
}

void KeyFrames::setBudget(std::uint64_t budgetBytes)
{
    budget_ = budgetBytes;
    const std::uint64_t room = canvasBytes_ == 0 ? 0 : budget_ / canvasBytes_;
    // Frame 0 needs none: it is drawn on a cleared canvas.
    if (room == 0 || frameCount_ <= 1) {
        respace(0);
        return;
    }
    const auto wanted = std::uint64_t(frameCount_ - 1);
    const int spacing = int(std::max<std::uint64_t>(
        std::uint64_t(minimumSpacing_), (wanted + room - 1) / room));
    if (spacing >= frameCount_) {
        respace(0);
        return;
    }
    respace(std::max(spacing, spacing_));
    while (spacing_ != 0 && bytes_ > budget_)
        respace(spacing_ * 2 > frameCount_ ? 0 : spacing_ * 2);
}

void KeyFrames::respace(int spacing)
{
    spacing_ = spacing;
    for (auto it = frames_.begin(); it != frames_.end();) {
        if (spacing_ == 0 || it->first % spacing_ != 0) {
            bytes_ -= it->second.bytes;
            it = frames_.erase(it);
        } else {
            ++it;
        }
    }
}

void KeyFrames::offer(int index, const QImage &canvas, const core::GifDecoder &decoder)
{
    if (spacing_ == 0 || index <= 0 || index % spacing_ != 0 || frames_.count(index) != 0)
        return;
    const auto canvasBytes = std::uint64_t(canvas.sizeInBytes());
    if (canvasBytes != canvasBytes_)
        return;
    Frame frame;
    if (!decoder.saveResumePoint(&frame.point))
        return;
    frame.bytes = canvasBytes + frame.point.memoryBytes();
    while (bytes_ + frame.bytes > budget_) {
        if (spacing_ * 2 > frameCount_) // not even two fit
            return;
        respace(spacing_ * 2);
        if (index % spacing_ != 0)
            return;
    }
    frame.pixels.reset(new (std::nothrow) std::byte[canvasBytes]);
    if (!frame.pixels)
        return;
    std::memcpy(frame.pixels.get(), canvas.constBits(), canvasBytes);
    bytes_ += frame.bytes;
    frames_.emplace(index, std::move(frame));
}

int KeyFrames::nearestAtOrBefore(int index) const
{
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
    if (!decoder.resume(it->second.point))
        return false;
    // bits() of the movie's canvas never detaches: the canvas is never shared.
    std::memcpy(canvas.bits(), it->second.pixels.get(), canvasBytes_);
    return true;
}

void KeyFrames::dropFrom(int index)
{
    for (auto it = frames_.lower_bound(index); it != frames_.end();) {
        bytes_ -= it->second.bytes;
        it = frames_.erase(it);
    }
}
