#include "framepixels.h"

namespace quorvel::core {

namespace {

// Pixels decoded per LZW call: enough to amortise the call, small enough to
// stay in cache on its way to the canvas.
constexpr std::size_t kPixelsPerChunk = 16 * 1024;

} // namespace

FramePixels::FramePixels(std::size_t subBlockChunk, std::size_t maxStop)
    : blocks_(subBlockChunk)
    , rowBuffer_(new std::uint8_t[maxStop + LzwDecoder::kOutputSlack])
{
}

std::size_t FramePixels::decodeStop(std::size_t width)
{
    width = std::max<std::size_t>(width, 1);
    return std::max<std::size_t>(1, kPixelsPerChunk / width) * width;
}

std::size_t FramePixels::maxStop(const std::vector<FrameInfo> &frames)
{
    std::size_t stop = 1;
    for (const FrameInfo &f : frames)
        stop = std::max(stop, decodeStop(f.width));
    return stop;
}

std::optional<WarningKind> FramePixels::damageOf(LzwDecoder::Status end, SubBlockReader::State data)
{
    if (end == LzwDecoder::Status::BadCode)
        return WarningKind::BadLzwCode;
    if (end == LzwDecoder::Status::NeedInput) {
        if (data == SubBlockReader::State::Truncated)
            return WarningKind::Truncated;
        if (data == SubBlockReader::State::ReadFailed)
            return WarningKind::ReadFailed;
    }
    return std::nullopt;
}

std::uint64_t FramePixels::memoryBytes(std::size_t subBlockChunk, std::size_t maxStop)
{
    return sizeof(FramePixels) + SubBlockReader::memoryBytes(subBlockChunk) + maxStop
        + LzwDecoder::kOutputSlack;
}

} // namespace quorvel::core
