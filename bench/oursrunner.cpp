// SPDX-License-Identifier: MIT
#include "oursrunner.h"

#include "engine/gif/gifdecoder.h"

namespace quorvel::bench {

long OursRunner::run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error)
{
    using namespace quorvel::core;
    ErrorInfo info;
    const std::span<const std::byte> data = std::as_bytes(gif);
    std::unique_ptr<GifDecoder> fresh;
    GifDecoder *decoder = decoder_.get();
    if (decoder) {
        if (!decoder->reopen(data, Limits{}, &info))
            decoder = nullptr;
    } else {
        fresh = GifDecoder::open(std::make_unique<MemorySource>(data), Limits{}, &info);
        decoder = fresh.get();
    }
    if (!decoder) {
        *error = info.message();
        return -1;
    }
    if (reuse_ && fresh)
        decoder_ = std::move(fresh);
    const std::size_t stride = std::size_t{decoder->width()} * 4;
    const std::size_t bytes = stride * decoder->height();
    if (canvas_.size() < bytes)
        canvas_.resize(bytes);
    const CanvasView view{
        canvas_.data(), decoder->width(), decoder->height(), stride, PixelOrder::RGBA};
    long frames = 0;
    for (;;) {
        const DecodeResult result = decoder->decodeNext(view);
        if (result.status == DecodeStatus::End)
            break;
        if (result.status == DecodeStatus::Failed) {
            *error = "decodeNext failed at frame " + std::to_string(frames);
            return -1;
        }
        ++frames;
        if (sink) {
            sink->frame(reinterpret_cast<const std::uint8_t *>(canvas_.data()), view.width,
                view.height, stride);
        }
        if (result.status == DecodeStatus::LastFrame)
            break;
    }
    if (frames == 0) {
        *error = "no frame drawn";
        return -1;
    }
    return frames;
}

} // namespace quorvel::bench
