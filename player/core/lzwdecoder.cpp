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

} // namespace

void LzwDecoder::start(unsigned minCodeSize)
{
    assert(minCodeSize <= kMaxMinCodeSize);
    minCodeSize_ = minCodeSize;
    clearCode_ = 1u << minCodeSize;
    nextFree_ = clearCode_ + 1;
    width_ = minCodeSize + 1;
    previous_ = static_cast<int>(clearCode_ + 1);
    // Entries below the clear code are never overwritten, so they are set up
    // once per code size rather than per image.
    if (literalsFor_ != int(minCodeSize)) {
        for (unsigned i = 0; i < clearCode_ + 2; ++i)
            table_[i] = {i < clearCode_ ? i : 0, 0, 1, static_cast<std::uint8_t>(i)};
        literalsFor_ = int(minCodeSize);
    }
    table_[clearCode_ + 1].length = 0;
}

LzwDecoder::Status LzwDecoder::decode(const std::uint8_t *input, std::size_t inputBytes,
    std::size_t *bitPos, std::uint8_t *out, std::size_t *outPos, std::size_t outStop)
{
    const unsigned clear = clearCode_;
    const unsigned end = clear + 1;
    unsigned next = nextFree_;
    unsigned width = width_;
    int previous = previous_;
    std::size_t bits = *bitPos;
    const std::size_t totalBits = inputBytes * 8;
    std::uint8_t *o = out + *outPos;
    std::uint8_t *const stop = out + outStop;
    Status status;

    Entry *const table = table_;

    // Adds prefix + byte as entry `next`.
    auto add = [&](unsigned prefix, std::uint8_t byte) {
        const Entry &p = table[prefix];
        Entry &e = table[next];
        const unsigned len = p.length;
        if (len & 7) {
            e.tail = p.tail | (std::uint64_t(byte) << (8 * (len & 7)));
            e.link = p.link;
        } else {
            e.tail = byte;
            e.link = static_cast<std::uint16_t>(prefix);
        }
        e.length = static_cast<std::uint16_t>(len + 1);
        e.first = p.first;
        ++next;
    };

    unsigned mask = (1u << width) - 1;
    // Grows the width once the next free entry no longer fits it. Normally
    // one step at a time; minimum code sizes 0 and 1 start with a first free
    // entry that already does not fit the first width.
    auto widen = [&] {
        while (next > mask && width < kMaxCodeBits) {
            ++width;
            mask = (1u << width) - 1;
        }
    };
    auto emit = [&](unsigned code) {
        const Entry *e = &table[code];
        const unsigned len = e->length;
        std::uint8_t *p = o + ((len - 1) & ~7u);
        store64le(p, e->tail);
        for (unsigned n = (len - 1) >> 3; n != 0; --n) {
            e = &table[e->link];
            p -= 8;
            store64le(p, e->tail);
        }
        o += len;
    };

    for (;;) {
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

        // Literals and table entries take one path. Right after a clear code
        // `previous` is the end code's slot and `next` the end code: the first
        // literal then fills that unused slot and moves `next` to the first
        // real entry, so no test for "first code after a clear" is needed.
        if ((code < next) & (code - clear > 1u)) {
            emit(code);
            if (next < kTableSize) {
                add(static_cast<unsigned>(previous), table[code].first);
                widen();
            }
            previous = static_cast<int>(code);
            continue;
        }
        if (code == clear) {
            next = end;
            previous = static_cast<int>(end);
            table[end].length = 0;
            width = minCodeSize_ + 1;
            mask = (1u << width) - 1;
        } else if (code == end) {
            status = Status::EndCode;
            break;
        } else if (code == next && next < kTableSize) {
            // The entry being defined: previous string plus its own first byte.
            add(static_cast<unsigned>(previous), table[previous].first);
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
