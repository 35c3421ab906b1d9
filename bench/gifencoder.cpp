// SPDX-License-Identifier: MIT
#include "gifencoder.h"

#include <algorithm>
#include <array>

namespace quorvel::bench {

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableLimit = 1 << kMaxCodeBits;
constexpr std::size_t kSubBlockBytes = 255;

// Bits of the smallest colour table (2 to 256 entries) that holds count colours.
int tableBitsFor(std::size_t count)
{
    int bits = 1;
    while (bits < 8 && (std::size_t{1} << bits) < count)
        ++bits;
    return bits;
}

// Packs codes least significant bit first into 255-byte data sub-blocks.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<std::uint8_t> &out)
        : out_(out)
    {
    }

    void write(unsigned code, int bits)
    {
        accumulator_ |= static_cast<std::uint32_t>(code) << pending_;
        pending_ += bits;
        while (pending_ >= 8) {
            pushByte(static_cast<std::uint8_t>(accumulator_));
            accumulator_ >>= 8;
            pending_ -= 8;
        }
    }

    void finish()
    {
        if (pending_ > 0)
            pushByte(static_cast<std::uint8_t>(accumulator_));
        flushBlock();
        out_.push_back(0);
    }

private:
    void pushByte(std::uint8_t value)
    {
        block_[blockFill_++] = value;
        if (blockFill_ == kSubBlockBytes)
            flushBlock();
    }
    void flushBlock()
    {
        if (blockFill_ == 0)
            return;
        out_.push_back(static_cast<std::uint8_t>(blockFill_));
        out_.insert(out_.end(), block_.begin(), block_.begin() + blockFill_);
        blockFill_ = 0;
    }

    std::vector<std::uint8_t> &out_;
    std::uint32_t accumulator_ = 0;
    int pending_ = 0;
    std::array<std::uint8_t, kSubBlockBytes> block_{};
    std::size_t blockFill_ = 0;
};

// String table of the compressor: (prefix code, next index) -> code, in an
// open-addressed hash whose slots are invalidated by a generation stamp, so a
// clear costs nothing.
class StringTable {
public:
    static constexpr std::size_t kSlots = 1 << 13;
    static constexpr int kMissing = -1;

    void clear() { ++generation_; }

    int find(unsigned prefix, unsigned next, std::size_t &slot) const
    {
        const std::uint32_t key = (prefix << 8) | next;
        slot = hash(key);
        while (slots_[slot].generation == generation_) {
            if (slots_[slot].key == key)
                return slots_[slot].code;
            slot = (slot + 1) & (kSlots - 1);
        }
        return kMissing;
    }

    void insertAt(std::size_t slot, unsigned prefix, unsigned next, int code)
    {
        slots_[slot] = {(prefix << 8) | next, static_cast<std::uint16_t>(code), generation_};
    }

private:
    struct Slot {
        std::uint32_t key = 0;
        std::uint16_t code = 0;
        std::uint32_t generation = 0;
    };
    static std::size_t hash(std::uint32_t key) { return (key * 2654435761u) >> (32 - 13); }

    std::array<Slot, kSlots> slots_{};
    std::uint32_t generation_ = 1;
};

} // namespace

void GifEncoder::compress(
    std::span<const std::uint8_t> indices, int minCodeSize, std::vector<std::uint8_t> &out)
{
    const unsigned clearCode = 1u << minCodeSize;
    const unsigned endCode = clearCode + 1;
    static thread_local StringTable table;
    table.clear();
    CodeWriter writer(out);
    out.push_back(static_cast<std::uint8_t>(minCodeSize));

    int codeBits = minCodeSize + 1;
    unsigned nextCode = clearCode + 2;
    writer.write(clearCode, codeBits);
    if (indices.empty()) {
        writer.write(endCode, codeBits);
        writer.finish();
        return;
    }

    unsigned current = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const unsigned next = indices[i];
        std::size_t slot = 0;
        const int found = table.find(current, next, slot);
        if (found != StringTable::kMissing) {
            current = static_cast<unsigned>(found);
            continue;
        }
        writer.write(current, codeBits);
        if (nextCode < kTableLimit) {
            table.insertAt(slot, current, next, static_cast<int>(nextCode));
            ++nextCode;
            // The decoder adds its entry one code later than we do, so the
            // width grows once our next free code passes the width's range.
            if (nextCode > (1u << codeBits) && codeBits < kMaxCodeBits)
                ++codeBits;
        } else {
            writer.write(clearCode, codeBits);
            table.clear();
            codeBits = minCodeSize + 1;
            nextCode = clearCode + 2;
        }
        current = next;
    }
    writer.write(current, codeBits);
    // One more entry would be due here, and with it perhaps a wider code.
    if (nextCode < kTableLimit && nextCode + 1 > (1u << codeBits) && codeBits < kMaxCodeBits)
        ++codeBits;
    writer.write(endCode, codeBits);
    writer.finish();
}

GifEncoder::GifEncoder(std::FILE *out, std::uint16_t width, std::uint16_t height,
    std::span<const Rgb> globalPalette, std::optional<std::uint16_t> loopCount)
    : out_(out)
{
    static constexpr std::uint8_t kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
    put(kSignature);
    putWord(width);
    putWord(height);
    if (!globalPalette.empty()) {
        globalBits_ = tableBitsFor(globalPalette.size());
        putByte(static_cast<std::uint8_t>(0x80 | ((globalBits_ - 1) << 4) | (globalBits_ - 1)));
    } else {
        putByte(0);
    }
    putByte(0); // background colour index
    putByte(0); // pixel aspect ratio
    if (globalBits_ > 0)
        writePalette(globalPalette, globalBits_);
    if (loopCount) {
        static constexpr std::uint8_t kLoopHeader[]
            = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
        put(kLoopHeader);
        putWord(*loopCount);
        putByte(0);
    }
}

void GifEncoder::addFrame(const EncoderFrame &frame)
{
    const bool transparent = frame.transparentIndex >= 0;
    const std::uint8_t control[] = {0x21, 0xF9, 4,
        static_cast<std::uint8_t>(((frame.disposal & 7) << 2) | (transparent ? 1 : 0)),
        static_cast<std::uint8_t>(frame.delayCs & 0xFF),
        static_cast<std::uint8_t>(frame.delayCs >> 8),
        static_cast<std::uint8_t>(transparent ? frame.transparentIndex : 0), 0};
    put(control);

    putByte(0x2C);
    putWord(frame.left);
    putWord(frame.top);
    putWord(frame.width);
    putWord(frame.height);
    const int localBits = frame.localPalette.empty() ? 0 : tableBitsFor(frame.localPalette.size());
    std::uint8_t flags = frame.interlaced ? 0x40 : 0;
    if (localBits > 0)
        flags |= static_cast<std::uint8_t>(0x80 | (localBits - 1));
    putByte(flags);
    if (localBits > 0)
        writePalette(frame.localPalette, localBits);

    std::span<const std::uint8_t> pixels = frame.indices;
    if (frame.interlaced && frame.height > 0) {
        // Rows go out in the four passes: every 8th from 0, every 8th from 4,
        // every 4th from 2, every 2nd from 1.
        rowOrder_.resize(pixels.size());
        std::size_t written = 0;
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int row = kStart[pass]; row < frame.height; row += kStep[pass]) {
                std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row) * frame.width,
                    frame.width, rowOrder_.begin() + static_cast<std::ptrdiff_t>(written));
                written += frame.width;
            }
        }
        pixels = rowOrder_;
    }
    const int bits = std::max(2, localBits > 0 ? localBits : std::max(globalBits_, 1));
    scratch_.clear();
    compress(pixels, bits, scratch_);
    put(scratch_);
}

bool GifEncoder::finish()
{
    putByte(0x3B);
    if (std::fflush(out_) != 0)
        ok_ = false;
    return ok_;
}

void GifEncoder::writePalette(std::span<const Rgb> palette, int tableBits)
{
    const std::size_t entries = std::size_t{1} << tableBits;
    std::vector<std::uint8_t> bytes(entries * 3, 0);
    for (std::size_t i = 0; i < std::min(entries, palette.size()); ++i) {
        bytes[i * 3] = palette[i].r;
        bytes[i * 3 + 1] = palette[i].g;
        bytes[i * 3 + 2] = palette[i].b;
    }
    put(bytes);
}

void GifEncoder::put(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size())
        ok_ = false;
}

void GifEncoder::putWord(std::uint16_t value)
{
    const std::uint8_t bytes[]
        = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
    put(bytes);
}

} // namespace quorvel::bench
