// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::bench {

// One colour of a palette, as a GIF stores it.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// One image to append: indices cover width x height pixels, row by row from
// the top, whatever the interlace flag says (the encoder reorders the rows).
struct EncoderFrame {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    std::span<const std::uint8_t> indices;
    std::uint16_t delayCs = 0;
    std::uint8_t disposal = 1; // stored disposal method
    int transparentIndex = -1; // -1: none
    bool interlaced = false;
    std::span<const Rgb> localPalette; // empty: use the global one
};

// A small GIF89a writer for the bench's own inputs: LZW with a clear code
// whenever the table fills, global and local palettes, a Graphic Control
// Extension per frame and an optional NETSCAPE2.0 loop block. Writes through
// a FILE* so that files of hundreds of megabytes never sit in memory.
class GifEncoder {
public:
    // Writes the header, the logical screen and the global palette (which
    // may be empty). loopCount: stored NETSCAPE2.0 value, nullopt for none.
    GifEncoder(std::FILE *out, std::uint16_t width, std::uint16_t height,
        std::span<const Rgb> globalPalette, std::optional<std::uint16_t> loopCount);
    GifEncoder(const GifEncoder &) = delete;
    GifEncoder &operator=(const GifEncoder &) = delete;

    void addFrame(const EncoderFrame &frame);
    // Writes the trailer; returns false if any write failed.
    bool finish();

    // LZW-compresses indices (each below 1 << minCodeSize) into GIF data
    // sub-blocks, terminator included, appended to out.
    static void compress(
        std::span<const std::uint8_t> indices, int minCodeSize, std::vector<std::uint8_t> &out);

private:
    void writePalette(std::span<const Rgb> palette, int tableBits);
    void put(std::span<const std::uint8_t> bytes);
    void putByte(std::uint8_t value) { put(std::span(&value, 1)); }
    void putWord(std::uint16_t value);

    std::FILE *out_;
    bool ok_ = true;
    int globalBits_ = 0; // 0: no global table
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> rowOrder_;
};

} // namespace quorvel::bench
