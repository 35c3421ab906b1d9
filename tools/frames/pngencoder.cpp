// SPDX-License-Identifier: MIT
#include "pngencoder.h"

#include <array>
#include <cstring>

#include <zlib.h>

namespace {

// Builds a PNG in memory in one pass: signature, IHDR, IDAT chunks and IEND. encodePng() feeds
// each row to one zlib stream, and putChunk() wraps the output as it appears, so chunk boundaries
// have nothing to do with rows. Everything is appended to the caller's vector, which holds a
// complete image only when the result is true.
constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kBitDepth = 8;
constexpr std::uint8_t kColourTypeRgba = 6;
constexpr std::uint8_t kFilterNone = 0;
constexpr std::size_t kChunkBytes = 64 * 1024;

void putBytes(std::vector<std::uint8_t> &out, const void *data, std::size_t size)
{
    // IEND passes a null pointer with size 0, which memcpy() must not be given.
    if (size == 0)
        return;
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

void putBigEndian(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    // Highest byte first, as PNG wants: 13 goes out as 00 00 00 0d.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Adds a chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<std::uint8_t> &out, const char (&type)[5], const std::uint8_t *data,
    std::size_t size)
{
    putBigEndian(out, std::uint32_t(size));
    // An index, not a pointer, because the appends below may reallocate the vector. The length
    // field lies before it and so stays out of the CRC.
    const std::size_t typeAt = out.size();
    putBytes(out, type, 4);
    putBytes(out, data, size);
    const uLong crc = ::crc32(0, out.data() + typeAt, uInt(out.size() - typeAt));
    putBigEndian(out, std::uint32_t(crc));
}

// deflate() owns nothing that must be freed when a std::bad_alloc leaves
// encodePng() in the middle: this ends the stream on every way out.
struct Deflater {
    z_stream stream{};
    bool started = false;
    ~Deflater()
    {
        if (started)
            ::deflateEnd(&stream);
    }
};

} // namespace

bool encodePng(const std::uint8_t *rgba, std::uint32_t width, std::uint32_t height,
    std::vector<std::uint8_t> &png)
{
    png.clear();
    putBytes(png, kSignature.data(), kSignature.size());
    std::array<std::uint8_t, 13> header{};
    for (int i = 0; i < 4; ++i) {
        // Width 640 (0x280) is stored as 00 00 02 80.
        header[std::size_t(i)] = std::uint8_t(width >> (24 - 8 * i));
        header[4 + std::size_t(i)] = std::uint8_t(height >> (24 - 8 * i));
    }
    header[8] = kBitDepth;
    header[9] = kColourTypeRgba; // then compression, filter and interlace: all 0
    putChunk(png, "IHDR", header.data(), header.size());

    Deflater deflater;
    if (::deflateInit(&deflater.stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    // Set only after a successful init, so the destructor never ends a stream that was not set up.
    deflater.started = true;
    std::vector<std::uint8_t> chunk(kChunkBytes);
    // Widened before multiplying, so that the row offset y * rowBytes is not computed in 32 bits.
    const std::size_t rowBytes = std::size_t(width) * 4;
    const std::uint8_t filter = kFilterNone;
    // Deflates `size` bytes (or finishes the stream), sending every full
    // output buffer out as an IDAT chunk.
    const auto feed = [&](const std::uint8_t *data, std::size_t size, int flush) {
        z_stream &z = deflater.stream;
        // The cast only satisfies zlib's non-const field; deflate() does not write to its input.
        z.next_in = const_cast<Bytef *>(data);
        z.avail_in = uInt(size);
        for (;;) {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            const int result = ::deflate(&z, flush);
            if (result == Z_STREAM_ERROR || (result == Z_BUF_ERROR && z.avail_out == chunk.size()))
                return false;
            // Often 0, as zlib holds small inputs back until it has a block to emit; no empty IDAT
            // is written then.
            const std::size_t produced = chunk.size() - z.avail_out;
            if (produced > 0)
                putChunk(png, "IDAT", chunk.data(), produced);
            // Finishing takes until Z_STREAM_END; otherwise, room left in the buffer shows that no
            // output is still waiting.
            if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0)
                return true;
        }
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        // PNG puts a filter byte before each row, so a 4-pixel row feeds 1 + 16 bytes.
        if (!feed(&filter, 1, Z_NO_FLUSH) || !feed(rgba + y * rowBytes, rowBytes, Z_NO_FLUSH))
            return false;
    }
    // Drains what zlib still holds, including the stream's trailer; IEND may only follow that.
    if (!feed(nullptr, 0, Z_FINISH))
        return false;
    putChunk(png, "IEND", nullptr, 0);
    return true;
}
