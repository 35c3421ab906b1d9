// SPDX-License-Identifier: MIT
#pragma once

#include "engine/compositing/rowsequence.h"
#include "engine/gif/errors.h"
#include "engine/gif/gifdecoder.h"
#include "engine/io/bufferedreader.h"
#include "engine/io/datastatus.h"
#include "engine/io/subblockreader.h"
#include "engine/lzw/lzwdecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel::core {

// How much of a frame's clipped rectangle was drawn, in the order its rows
// arrive: whole rows, then the first pixels of one more.
struct Coverage {
    std::uint32_t rows = 0;
    std::size_t pixels = 0;
};

// Whether the rows a frame puts on the canvas lie one right after another in
// memory (not interlaced, as wide as the canvas, whose stride is its width):
// rows() then hands over as many as are decoded in one put() call.
enum class CanvasRows : std::uint8_t {
    Apart,
    Joined,
};

// Turns one frame's image data into rows of palette indices: reads its LZW
// sub-blocks, decodes them a bounded chunk at a time and hands each row to
// the caller as soon as it is complete (the last one as far as it goes).
// Holds the LZW table and the buffers, so one is kept per thread that decodes.
class FramePixels {
public:
    // subBlockChunk: bytes of joined sub-block data kept at once (smaller for
    // small files); maxStop: the largest decodeStop() of the frames it will
    // decode (not the widest frame's: a narrower one may take more rows).
    FramePixels(std::size_t subBlockChunk, std::size_t maxStop);

    // Pixels decoded per LZW call: enough to amortise the call, small enough
    // to stay in cache on their way to the canvas.
    static constexpr std::size_t kPixelsPerChunk = 16 * 1024;
    // The most decodeStop() gives for any frame (at most 65535 wide).
    static constexpr std::size_t kMaxStop = 0xFFFF;

    // Bytes one LZW call may produce for a frame of this width.
    static std::size_t decodeStop(std::size_t width);
    // The largest decodeStop() of these frames.
    static std::size_t maxStop(const std::vector<FrameInfo> &frames);
    // What one FramePixels holds.
    static std::uint64_t memoryBytes(std::size_t subBlockChunk, std::size_t maxStop);

    // Whether f has pixels to decode: its clipped rectangle is not empty and
    // its data is in the file. A frame without draws nothing, and its data is
    // never read (so damage in it goes unnoticed).
    static bool drawsPixels(const FrameInfo &f, const Rect &clipped)
    {
        return !clipped.isEmpty() && !f.pixelDataMissing;
    }

    // Reads f's local colour table (f.localColorTableEntries * 3 bytes) into
    // table; returns why it could not, if it could not.
    static std::optional<WarningKind> readColorTable(
        BufferedReader &in, const FrameInfo &f, std::uint8_t *table);

    // The damage that ends a frame's indices before its rectangle is full:
    // how the LZW data ended (the status of the decoder's last call) and, when
    // it needed more input, how the sub-blocks ended.
    static WarningKind damageOf(LzwDecoder::Status end, DataStatus data);

    // Decodes f's pixels from in. For each row that lies on a canvas
    // canvasHeight rows high, calls put(y, indices, count) with the canvas
    // row y and count = the pixels decoded in that row, at most visibleWidth.
    // Fills *drawn and returns the damage that ended the data before the
    // rectangle was full, if any.
    //
    // direct: for a frame not interlaced and visible whole across, where its
    // rows go one after another (rows on the canvas * width bytes, plus
    // LzwDecoder::kOutputSlack): they are decoded there instead of through a
    // buffer, and put() is handed them where they are.
    // With CanvasRows::Joined, put(y, indices, count) may be handed several
    // whole rows at once, from row y on (count a multiple of the width).
    template <class Put>
    std::optional<WarningKind> decode(BufferedReader &in, const FrameInfo &f,
        std::uint32_t canvasHeight, std::uint32_t visibleWidth, Put &&put, Coverage *drawn,
        std::uint8_t *direct = nullptr, CanvasRows layout = CanvasRows::Apart);

    // The same rows from any source of indices in the order they arrive:
    // source.fill(out, &pos, stop) appends indices at out + pos until pos
    // reaches stop (it may go on into kOutputSlack) and returns OutputFull,
    // or returns how the data ended; source.dataStatus() then says how the
    // sub-blocks ended.
    template <class Source, class Put>
    std::optional<WarningKind> rows(Source &source, const FrameInfo &f, std::uint32_t canvasHeight,
        std::uint32_t visibleWidth, Put &&put, Coverage *drawn, std::uint8_t *direct = nullptr,
        CanvasRows layout = CanvasRows::Apart);

    LzwDecoder &lzw() { return lzw_; }

private:
    // How many of the `whole` rows decoded are handed over in one put():
    // with CanvasRows::Joined, all of them down to the canvas's bottom.
    static std::uint32_t rowsAtOnce(
        CanvasRows layout, const RowSequence &rows, std::uint32_t clippedHeight, std::size_t whole)
    {
        if (layout != CanvasRows::Joined || rows.interlaced() || rows.row() >= clippedHeight)
            return 1;
        return static_cast<std::uint32_t>(std::min<std::size_t>(whole, clippedHeight - rows.row()));
    }

    // Indices decoded from the sub-blocks as they are read.
    class LiveSource {
    public:
        LiveSource(LzwDecoder &lzw, SubBlockReader &blocks)
            : lzw_(lzw)
            , blocks_(blocks)
        {
        }
        LzwDecoder::Status fill(std::uint8_t *out, std::size_t *pos, std::size_t stop)
        {
            for (;;) {
                const LzwDecoder::Status status
                    = lzw_.decode(blocks_.data(), blocks_.size(), &bitPos_, out, pos, stop);
                if (status != LzwDecoder::Status::NeedInput || !blocks_.more())
                    return status;
                blocks_.refill(bitPos_ >> 3);
                bitPos_ &= 7;
            }
        }
        DataStatus dataStatus() const { return blocks_.status(); }

    private:
        LzwDecoder &lzw_;
        SubBlockReader &blocks_;
        std::size_t bitPos_ = 0;
    };

    LzwDecoder lzw_;
    SubBlockReader blocks_;
    std::unique_ptr<std::uint8_t[]> rowBuffer_; // uninitialised: only decoded bytes are read
};

template <class Put>
std::optional<WarningKind> FramePixels::decode(BufferedReader &in, const FrameInfo &f,
    std::uint32_t canvasHeight, std::uint32_t visibleWidth, Put &&put, Coverage *drawn,
    std::uint8_t *direct, CanvasRows layout)
{
    lzw_.start(f.lzwMinCodeSize);
    blocks_.start(in, f.imageDataOffset);
    blocks_.refill(0);
    LiveSource source(lzw_, blocks_);
    return rows(source, f, canvasHeight, visibleWidth, put, drawn, direct, layout);
}

template <class Source, class Put>
std::optional<WarningKind> FramePixels::rows(Source &source, const FrameInfo &f,
    std::uint32_t canvasHeight, std::uint32_t visibleWidth, Put &&put, Coverage *drawn,
    std::uint8_t *direct, CanvasRows layout)
{
    const std::size_t width = f.width;
    const std::size_t stopAt = decodeStop(width);
    const std::size_t visible = visibleWidth;
    const std::uint32_t clippedHeight
        = f.top >= canvasHeight ? 0 : std::min<std::uint32_t>(f.height, canvasHeight - f.top);

    if (clippedHeight == 0)
        direct = nullptr; // no rows to decode into
    std::size_t pending = 0; // decoded bytes at the front of buffer
    RowSequence rows(f.height, f.interlaced);
    std::uint8_t *buffer = direct ? direct : rowBuffer_.get();
    // Direct: where the rows on the canvas end, past which nothing is decoded.
    const std::uint8_t *directEnd = direct ? direct + std::size_t(clippedHeight) * width : nullptr;

    // count indices of rowCount rows from the current one on (the last one
    // perhaps not whole).
    auto emit = [&](const std::uint8_t *indices, std::size_t count, std::uint32_t rowCount) {
        const std::uint32_t y = f.top + rows.row();
        if (y < canvasHeight && count > 0)
            put(y, indices, std::min(count, visible * rowCount));
    };

    for (;;) {
        const std::size_t stop
            = direct ? std::min<std::size_t>(stopAt, std::size_t(directEnd - buffer)) : stopAt;
        const LzwDecoder::Status status = source.fill(buffer, &pending, stop);

        std::size_t used = 0;
        while (pending - used >= width && !rows.done()) {
            const std::uint32_t n
                = rowsAtOnce(layout, rows, clippedHeight, (pending - used) / width);
            emit(buffer + used, n * width, n);
            used += n * width;
            rows.advance(n);
            drawn->rows += n;
            // Rows below the canvas arrive last unless interlaced: stop there.
            if (!rows.interlaced() && f.top + rows.row() >= canvasHeight) {
                drawn->rows = clippedHeight;
                return std::nullopt;
            }
        }
        if (rows.done()) {
            drawn->rows = clippedHeight;
            return std::nullopt;
        }
        pending -= used;
        if (direct)
            buffer += used;
        else
            std::memmove(buffer, buffer + used, pending);

        if (status == LzwDecoder::Status::OutputFull)
            continue;
        // The pixels end here: hand over what the last row holds.
        emit(buffer, pending, 1);
        drawn->pixels = std::min(pending, visible);
        return damageOf(status, source.dataStatus());
    }
}

} // namespace quorvel::core
