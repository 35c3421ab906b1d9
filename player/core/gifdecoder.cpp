// Placeholder until the decoder lands: every file reports "no image data".
#include "gifdecoder.h"

namespace quorvel::core {

struct GifDecoder::State { };

Disposal FrameInfo::disposal() const
{
    switch (disposalRaw) {
    case 2:
        return Disposal::RestoreBackground;
    case 3:
    case 4:
        return Disposal::RestorePrevious;
    default:
        return Disposal::Keep;
    }
}

std::uint32_t FrameInfo::effectiveDelayMs() const
{
    return delayCs <= 1 ? 100u : delayCs * 10u;
}

std::uint32_t totalPlays(std::optional<std::uint16_t> storedLoopCount)
{
    if (!storedLoopCount)
        return 1;
    return *storedLoopCount == 0 ? 0u : *storedLoopCount + 1u;
}

std::unique_ptr<GifDecoder> GifDecoder::open(
    std::unique_ptr<ByteSource>, const Limits &, ErrorInfo *error)
{
    if (error)
        *error = {Error::NoImageData, 0, 0};
    return nullptr;
}

GifDecoder::GifDecoder(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}
GifDecoder::~GifDecoder() = default;
std::uint32_t GifDecoder::width() const
{
    return 0;
}
std::uint32_t GifDecoder::height() const
{
    return 0;
}
std::optional<std::uint16_t> GifDecoder::loopCount() const
{
    return std::nullopt;
}
std::size_t GifDecoder::frameCount() const
{
    return 0;
}
const FrameInfo &GifDecoder::frame(std::size_t) const
{
    static const FrameInfo none;
    return none;
}
const std::vector<Warning> &GifDecoder::warnings() const
{
    static const std::vector<Warning> none;
    return none;
}
DecodeResult GifDecoder::decodeNext(const CanvasView &)
{
    return {};
}
void GifDecoder::rewind() { }
std::size_t GifDecoder::nextFrameIndex() const
{
    return 0;
}

} // namespace quorvel::core
