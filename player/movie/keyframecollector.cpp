// SPDX-License-Identifier: MIT
#include "movie/keyframecollector.h"

#include <algorithm>
#include <optional>

namespace core = quorvel::core;

namespace {

bool sameFrame(const core::FrameInfo &a, const core::FrameInfo &b)
{
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height
        && a.disposalRaw == b.disposalRaw && a.transparentIndex == b.transparentIndex
        && a.interlaced == b.interlaced && a.lzwMinCodeSize == b.lzwMinCodeSize
        && a.pixelDataMissing == b.pixelDataMissing
        && a.localColorTableOffset == b.localColorTableOffset
        && a.localColorTableEntries == b.localColorTableEntries
        && a.imageDataOffset == b.imageDataOffset;
}

} // namespace

KeyFrameCollector::KeyFrameCollector(TaskRunner &runner, Start start, std::function<void()> ready)
    : runner_(runner)
    , start_(std::move(start))
    , spacing_(start_.spacing)
    , ready_(std::move(ready))
{
}

std::shared_ptr<KeyFrameCollector> KeyFrameCollector::start(
    TaskRunner &runner, Start start, std::function<void()> ready)
{
    std::shared_ptr<KeyFrameCollector> made(
        new KeyFrameCollector(runner, std::move(start), std::move(ready)));
    made->post();
    return made;
}

void KeyFrameCollector::setSpacing(int spacing)
{
    spacing_.store(spacing, std::memory_order_relaxed);
}

void KeyFrameCollector::cancel()
{
    cancelled_.store(true, std::memory_order_relaxed);
    bool resume = false;
    {
        const std::lock_guard lock(mutex_);
        ready_ = nullptr;
        resume = std::exchange(paused_, false);
    }
    // A step frees what the collector holds on a worker.
    if (resume)
        post();
}

std::vector<KeyFrameCollector::Found> KeyFrameCollector::take()
{
    std::vector<Found> found;
    bool resume = false;
    {
        const std::lock_guard lock(mutex_);
        foundBytes_ = 0;
        found = std::exchange(found_, {});
        resume = std::exchange(paused_, false);
    }
    if (resume)
        post();
    return found;
}

// The key frames not yet taken fill what they may hold: no step runs until
// take() (or cancel()) posts one.
bool KeyFrameCollector::pause()
{
    const std::lock_guard lock(mutex_);
    if (foundBytes_ < start_.pendingBytes || cancelled_.load(std::memory_order_relaxed))
        return false;
    paused_ = true;
    return true;
}

bool KeyFrameCollector::finished() const
{
    return finished_.load();
}

void KeyFrameCollector::post()
{
    runner_.post([self = shared_from_this()] { self->step(); });
}

// Decodes on to the next key frame's place and keeps a copy there.
void KeyFrameCollector::step()
{
    if (cancelled_.load(std::memory_order_relaxed) || (!decoder_ && !open())) {
        finish();
        return;
    }
    const int spacing = spacing_.load(std::memory_order_relaxed);
    const std::size_t next = decoder_->nextFrameIndex();
    // Never past the frames the movie knows: it found the rest damaged.
    const std::size_t count = std::min(decoder_->frameCount(), start_.frames.size());
    if (spacing <= 0 || next >= count) {
        finish();
        return;
    }
    if (pause())
        return;
    const auto every = std::size_t(spacing);
    const std::size_t key = std::max<std::size_t>((next + every - 1) / every, 1) * every;
    const core::DecodeResult result = decoder_->decodeThrough(view_, std::min(key, count - 1));
    // The movie shows no frame after a damaged one, and keeps no key frame of it.
    if (!result.drawn() || result.damage) {
        finish();
        return;
    }
    if (result.frameIndex == key)
        keep(int(key));
    if (result.status == core::DecodeStatus::LastFrame) {
        finish();
        return;
    }
    post();
}

bool KeyFrameCollector::open()
{
    core::ErrorInfo error;
    decoder_ = core::GifDecoder::open(std::move(start_.source), start_.limits, &error);
    if (!decoder_ || decoder_->width() != start_.width || decoder_->height() != start_.height
        || decoder_->frameCount() < start_.frames.size())
        return false;
    for (std::size_t i = 0; i < start_.frames.size(); ++i) {
        if (!sameFrame(decoder_->frame(i), start_.frames[i]))
            return false;
    }
    canvas_ = QImage(int(start_.width), int(start_.height), start_.format);
    if (canvas_.isNull())
        return false;
    view_ = {reinterpret_cast<std::byte *>(canvas_.bits()), start_.width, start_.height,
        std::size_t(canvas_.bytesPerLine()), start_.order};
    // When the key frame cannot be put back, the decoder is still at frame 0.
    if (start_.fromIndex > 0)
        KeyFrames::restore(start_.from, canvas_, *decoder_);
    start_.from = {};
    return true;
}

void KeyFrameCollector::keep(int index)
{
    std::optional<KeyFrames::Frame> frame = KeyFrames::take(canvas_, *decoder_, &colourTable_);
    if (!frame)
        return;
    const std::lock_guard lock(mutex_);
    const bool first = found_.empty();
    foundBytes_ += frame->bytes;
    found_.emplace_back(index, std::move(*frame));
    if (first && ready_)
        ready_();
}

// What the steps used goes here, on the worker, not on the thread that
// drops the collector.
void KeyFrameCollector::finish()
{
    decoder_.reset();
    canvas_ = QImage();
    colourTable_ = {};
    finished_.store(true);
}

void CollectorWake::post(quint64 collection)
{
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection, Q_ARG(quint64, collection));
}

void CollectorWake::deliver(quint64 collection)
{
    arrived_(collection);
}
