// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::core {

// GIF's variable-width LZW, decoded into a byte buffer.
//
// Each table entry keeps the last 1 to 8 bytes of its string in one 64-bit
// word and links to the entry holding the bytes before them (a multiple of
// 8), so adding an entry takes constant time and emitting a string takes one
// 64-bit store per 8 bytes. The table is fixed at 4096 entries: nothing is
// allocated while decoding.
class LzwDecoder {
public:
    static constexpr unsigned kMaxCodeBits = 12;
    static constexpr unsigned kTableSize = 1u << kMaxCodeBits;
    // Minimum code sizes 9 to 11 leave room in the table for strings; their
    // literal codes of 256 and more stand for the byte code & 0xFF.
    static constexpr unsigned kMaxMinCodeSize = 11;
    // Readable bytes the input must have after its last valid byte.
    static constexpr std::size_t kInputPadding = 8;
    // Bytes the output must have beyond the stop position. The output is
    // tested against the stop once per few codes: a few short strings and
    // one whole string may follow, plus the overhang of 8-byte stores.
    static constexpr std::size_t kOutputSlack = kTableSize + 64;

    // GIF's growth rule: codes after a clear code are firstWidth() bits wide,
    // and one bit wider once the next free entry no longer fits the width,
    // up to kMaxCodeBits.
    static constexpr unsigned firstWidth(unsigned minCodeSize) { return minCodeSize + 1; }
    static constexpr bool fitsWidth(unsigned entry, unsigned width)
    {
        return entry <= (1u << width) - 1;
    }
    static constexpr bool widens(unsigned nextFree, unsigned width)
    {
        return !fitsWidth(nextFree, width) && width < kMaxCodeBits;
    }

    enum class Status : std::uint8_t {
        OutputFull, // the output reached the stop position
        NeedInput, // the input holds no further complete code
        EndCode, // the end-of-information code was read
        BadCode, // a code beyond the next free entry
    };

    // Starts a new image. minCodeSize is 0 to kMaxMinCodeSize: the clear code
    // is 1 << minCodeSize and the first codes are minCodeSize + 1 bits wide.
    void start(unsigned minCodeSize);

    // Decodes codes from input, starting at bit *bitPos of input[0..inputBytes)
    // (input must be readable kInputPadding bytes further), and writes their
    // strings to out from *outPos on, until *outPos reaches outStop. out must
    // hold outStop + kOutputSlack bytes. Advances *bitPos and *outPos.
    // inputBits, when smaller than inputBytes * 8, ends the input at that bit:
    // a code that would reach past it is not read (NeedInput).
    Status decode(const std::uint8_t *input, std::size_t inputBytes, std::size_t *bitPos,
        std::uint8_t *out, std::size_t *outPos, std::size_t outStop,
        std::size_t inputBits = ~std::size_t(0));

    // Decodes with the loop built for any x86-64 even where the CPU has
    // BMI2 (tests: TestHooks::portableLzw).
    void setPortable(bool portable) { portable_ = portable; }

    // No code has been read since start() or since the last clear code: the
    // next one starts a string afresh. Decoding from here on needs nothing
    // that came before but the minimum code size.
    bool atFreshStart() const { return previous_ < 0; }

    static constexpr std::size_t memoryBytes() { return sizeof(Entry) * kTableSize; }

private:
    // One 16-byte record per entry, so that reading or adding one touches a
    // single cache line.
    struct alignas(16) Entry {
        std::uint64_t tail; // last ((length - 1) % 8) + 1 bytes, little-endian
        std::uint64_t meta; // see Meta
    };
    // An entry's second word packs its string's length (bits 0-15), the
    // link to the entry with the bytes before its tail (bits 16-31) and its
    // first byte (bits 32-39), so that one load gives all three and a new
    // entry's word is its prefix's word plus one.
    struct Meta {
        static constexpr unsigned kLinkShift = 16;
        static constexpr unsigned kFirstShift = 32;
        static constexpr std::uint64_t kField = 0xFFFF;
        static constexpr std::uint64_t make(unsigned length, unsigned link, std::uint64_t first)
        {
            return (first << kFirstShift) | (std::uint64_t(link) << kLinkShift) | length;
        }
        static constexpr unsigned length(std::uint64_t meta) { return unsigned(meta & kField); }
        static constexpr unsigned link(std::uint64_t meta)
        {
            return unsigned((meta >> kLinkShift) & kField);
        }
        static constexpr std::uint64_t first(std::uint64_t meta) { return meta >> kFirstShift; }
        static constexpr std::uint64_t withLink(std::uint64_t meta, unsigned link)
        {
            return (meta & ~(kField << kLinkShift)) | (std::uint64_t(link) << kLinkShift);
        }
    };
    // The clear and end codes' entries: a length longer than any string, so
    // the test for strings of more than 8 bytes also catches them.
    static constexpr std::uint64_t kControlMeta = Meta::kField; // length only
    // The state of one decode() call (defined beside it).
    class Run;
    Status decodeBmi2(const std::uint8_t *input, std::size_t inputBits, std::size_t *bitPos,
        std::uint8_t *out, std::size_t *outPos, std::size_t outStop);

    Entry table_[kTableSize];

    unsigned minCodeSize_ = 2;
    unsigned clearCode_ = 4;
    unsigned nextFree_ = 5; // the end code until the first literal after a clear
    unsigned width_ = 3;
    int previous_ = -1; // last code read; -1 at the start and after a clear code
    unsigned literals_ = 0; // entries below this one hold their literal
    bool portable_ = false;
};

} // namespace quorvel::core
