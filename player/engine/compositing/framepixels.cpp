// SPDX-License-Identifier: MIT
#include "engine/compositing/framepixels.h"

namespace quorvel::core {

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

std::optional<WarningKind> FramePixels::readColorTable(
    BufferedReader &in, const FrameInfo &f, std::uint8_t *table)
{
    in.seek(f.localColorTableOffset);
    if (!in.read(table, std::size_t(f.localColorTableEntries) * 3))
        return warningFor(in.status());
    return std::nullopt;
}

WarningKind FramePixels::damageOf(LzwDecoder::Status end, DataStatus data)
{
    if (end == LzwDecoder::Status::BadCode)
        return WarningKind::BadLzwCode;
    if (end == LzwDecoder::Status::NeedInput && data != DataStatus::Complete)
        return warningFor(data);
    // An end code, or the last sub-block, before the rectangle is full.
    return WarningKind::TooLittleData;
}

std::uint64_t FramePixels::memoryBytes(std::size_t subBlockChunk, std::size_t maxStop)
{
    return sizeof(FramePixels) + SubBlockReader::memoryBytes(subBlockChunk) + maxStop
        + LzwDecoder::kOutputSlack;
}

} // namespace quorvel::core
