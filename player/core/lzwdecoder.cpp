#include "lzwdecoder.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace quorvel::core {

namespace {

inline std::uint64_t load64le(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void store64le(std::uint8_t *p, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

constexpr std::uint64_t kLinkBits = 0xFFFF0000ull;

inline unsigned lengthOf(std::uint64_t meta)
{
    return unsigned(meta) & 0xFFFF;
}

inline unsigned linkOf(std::uint64_t meta)
{
    return unsigned(meta >> 16) & 0xFFFF;
}

inline std::uint64_t firstOf(std::uint64_t meta)
{
    return meta >> 32;
}

// Codes the fast loops take from one 64-bit load: at most 7 bits of it lie
// before the read position, and 4 codes of 12 bits fit in the other 57.
constexpr unsigned kCodesPerLoad = 4;
constexpr std::size_t kBitsPerLoad = kCodesPerLoad * LzwDecoder::kMaxCodeBits;

} // namespace

void LzwDecoder::start(unsigned minCodeSize)
{
    assert(minCodeSize <= kMaxMinCodeSize);
    minCodeSize_ = minCodeSize;
    clearCode_ = 1u << minCodeSize;
    nextFree_ = clearCode_ + 1;
    width_ = minCodeSize + 1;
    previous_ = -1;
    // Entries up to the end code are never overwritten, so they are set up
    // once per code size rather than per image.
    if (literalsFor_ != int(minCodeSize)) {
        for (unsigned i = 0; i < clearCode_; ++i) {
            const std::uint64_t byte = i & 0xFF;
            table_[i] = {byte, (byte << 32) | 1u};
        }
        table_[clearCode_] = {0, kControlLength};
        table_[clearCode_ + 1] = {0, kControlLength};
        literalsFor_ = int(minCodeSize);
    }
}

LzwDecoder::Status LzwDecoder::decode(const std::uint8_t *input, std::size_t inputBytes,
    std::size_t *bitPos, std::uint8_t *out, std::size_t *outPos, std::size_t outStop)
{
    const unsigned clear = clearCode_;
    const unsigned end = clear + 1;
    unsigned next = nextFree_;
    unsigned width = width_;
    unsigned mask = (1u << width) - 1;
    int previous = previous_;
    std::size_t bits = *bitPos;
    const std::size_t totalBits = inputBytes * 8;
    std::uint8_t *o = out + *outPos;
    std::uint8_t *const stop = out + outStop;
    Entry *const table = table_;
    Status status;

    // Writes a string of more than 8 bytes: its tail, then the 8-byte chunks
    // before it, back to front.
    auto emitLong = [&](std::uint64_t tail, std::uint64_t meta) {
        const unsigned len = lengthOf(meta);
        std::uint8_t *p = o + ((len - 1) & ~7u);
        store64le(p, tail);
        unsigned link = linkOf(meta);
        for (unsigned n = (len - 1) >> 3; n != 0; --n) {
            const Entry &e = table[link];
            p -= 8;
            store64le(p, e.tail);
            link = linkOf(e.meta);
        }
        o += len;
    };
    auto emit = [&](unsigned code) {
        const Entry &e = table[code];
        if (lengthOf(e.meta) <= 8) {
            store64le(o, e.tail);
            o += lengthOf(e.meta);
        } else {
            emitLong(e.tail, e.meta);
        }
    };
    // Adds the string of prefix (whose words are given) plus byte as entry
    // `next`. Both cases compute without a branch: a prefix whose tail holds
    // fewer than 8 bytes passes it on with the byte appended, a full one
    // becomes the link.
    auto add = [&](unsigned prefix, std::uint64_t prefixTail, std::uint64_t prefixMeta,
                   std::uint64_t byte) {
        Entry &e = table[next];
        const unsigned used = unsigned(prefixMeta) & 7; // 0: the tail is full
        const std::uint64_t keep = used != 0 ? ~std::uint64_t(0) : 0;
        e.tail = (prefixTail & keep) | (byte << (8 * used));
        e.meta
            = (used != 0 ? prefixMeta : (prefixMeta & ~kLinkBits) | (std::uint64_t(prefix) << 16))
            + 1;
        ++next;
    };
    // Grows the width once the next free entry no longer fits it. Minimum
    // code sizes 0 and 1 start with a first free entry that already does not
    // fit the first width.
    auto widen = [&] {
        while (next > mask && width < kMaxCodeBits) {
            ++width;
            mask = (1u << width) - 1;
        }
    };

    for (;;) {
        // Fast loops: no test per code for the input or output ends (checked
        // once per load), clear and end codes found by their entries' length,
        // a code that is not yet in the table left to the careful step below.
        if (previous >= 0 && next < kTableSize) {
            unsigned prev = unsigned(previous);
            std::uint64_t prevTail = table[prev].tail;
            std::uint64_t prevMeta = table[prev].meta;
            // Each code read here adds one entry, so the bits a load's codes
            // used follow from the entries added since: the width is fixed
            // within a load, which ends where it grows.
            while (o < stop && bits + kBitsPerLoad <= totalBits) {
                std::uint64_t v = load64le(input + (bits >> 3)) >> (bits & 7);
                const unsigned nextAtLoad = next;
#pragma GCC unroll 4
                for (unsigned k = 0; k < kCodesPerLoad; ++k) {
                    const unsigned code = unsigned(v) & mask;
                    if (code >= next) {
                        bits += std::size_t(next - nextAtLoad) * width;
                        goto leaveGrowing;
                    }
                    const std::uint64_t tail = table[code].tail;
                    const std::uint64_t meta = table[code].meta;
                    if (lengthOf(meta) <= 8) {
                        store64le(o, tail);
                        o += lengthOf(meta);
                    } else {
                        if (meta == kControlLength || o >= stop) {
                            bits += std::size_t(next - nextAtLoad) * width;
                            goto leaveGrowing;
                        }
                        emitLong(tail, meta);
                    }
                    v >>= width;
                    add(prev, prevTail, prevMeta, firstOf(meta));
                    prev = code;
                    prevTail = tail;
                    prevMeta = meta;
                    if (next > mask) {
                        bits += std::size_t(next - nextAtLoad) * width;
                        if (width == kMaxCodeBits)
                            goto leaveGrowing; // the table is full
                        ++width;
                        mask = mask * 2 + 1;
                        goto nextLoad;
                    }
                }
                bits += kCodesPerLoad * width;
            nextLoad:;
            }
        leaveGrowing:
            previous = int(prev);
        }
        if (previous >= 0 && next == kTableSize) {
            // A full table: every 12-bit code is in it and none is added.
            while (o < stop && bits + kBitsPerLoad <= totalBits) {
                std::uint64_t v = load64le(input + (bits >> 3)) >> (bits & 7);
#pragma GCC unroll 4
                for (unsigned k = 0; k < kCodesPerLoad; ++k) {
                    const unsigned code = unsigned(v) & (kTableSize - 1);
                    const std::uint64_t tail = table[code].tail;
                    const std::uint64_t meta = table[code].meta;
                    if (lengthOf(meta) <= 8) {
                        store64le(o, tail);
                        o += lengthOf(meta);
                    } else {
                        if (meta == kControlLength || o >= stop)
                            goto leaveFull;
                        emitLong(tail, meta);
                    }
                    v >>= kMaxCodeBits;
                    bits += kMaxCodeBits;
                    previous = int(code);
                }
            }
        leaveFull:;
        }

        // One code, every case checked.
        if (o >= stop) {
            status = Status::OutputFull;
            break;
        }
        if (bits + width > totalBits) {
            status = Status::NeedInput;
            break;
        }
        const unsigned code
            = static_cast<unsigned>(load64le(input + (bits >> 3)) >> (bits & 7)) & mask;
        bits += width;

        if (code == clear) {
            next = end;
            previous = -1;
            width = minCodeSize_ + 1;
            mask = (1u << width) - 1;
        } else if (code == end) {
            status = Status::EndCode;
            break;
        } else if (previous < 0) {
            // The first code of an image or after a clear code adds no entry
            // and must be a literal.
            if (code > clear) {
                status = Status::BadCode;
                break;
            }
            emit(code);
            previous = static_cast<int>(code);
            next = end + 1;
            widen();
        } else if (code < next) {
            emit(code);
            if (next < kTableSize) {
                const Entry &p = table[previous];
                add(static_cast<unsigned>(previous), p.tail, p.meta, firstOf(table[code].meta));
                widen();
            }
            previous = static_cast<int>(code);
        } else if (code == next && next < kTableSize) {
            // The entry being defined: previous string plus its own first byte.
            const Entry &p = table[previous];
            add(static_cast<unsigned>(previous), p.tail, p.meta, firstOf(p.meta));
            emit(code);
            previous = static_cast<int>(code);
            widen();
        } else {
            status = Status::BadCode;
            break;
        }
    }

    nextFree_ = next;
    width_ = width;
    previous_ = previous;
    *bitPos = bits;
    *outPos = static_cast<std::size_t>(o - out);
    return status;
}

} // namespace quorvel::core
