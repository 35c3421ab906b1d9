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
    nextFree_ = clearCode_ + 2;
    width_ = minCodeSize + 1;
    previous_ = -1;
    for (unsigned i = 0; i < clearCode_ + 2; ++i) {
        tail_[i] = i < clearCode_ ? i : 0;
        link_[i] = 0;
        length_[i] = 1;
        first_[i] = static_cast<std::uint8_t>(i);
    }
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

    // Adds previous + byte as entry `next`.
    auto add = [&](unsigned prefix, std::uint8_t byte) {
        const unsigned len = length_[prefix];
        if (len & 7) {
            tail_[next] = tail_[prefix] | (std::uint64_t(byte) << (8 * (len & 7)));
            link_[next] = link_[prefix];
        } else {
            tail_[next] = byte;
            link_[next] = static_cast<std::uint16_t>(prefix);
        }
        length_[next] = static_cast<std::uint16_t>(len + 1);
        first_[next] = first_[prefix];
        ++next;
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
        const unsigned code = static_cast<unsigned>(
            (load64le(input + (bits >> 3)) >> (bits & 7)) & ((1u << width) - 1));
        bits += width;

        if (code < clear) {
            if (previous >= 0 && next < kTableSize)
                add(static_cast<unsigned>(previous), static_cast<std::uint8_t>(code));
            *o++ = static_cast<std::uint8_t>(code);
        } else if (code == clear) {
            next = clear + 2;
            width = minCodeSize_ + 1;
            previous = -1;
            continue;
        } else if (code == end) {
            status = Status::EndCode;
            break;
        } else if (previous < 0) {
            status = Status::BadCode;
            break;
        } else if (code < next) {
            if (next < kTableSize)
                add(static_cast<unsigned>(previous), first_[code]);
            // The new entry lies above code, so code still reads as before.
        } else if (code == next && next < kTableSize) {
            add(static_cast<unsigned>(previous), first_[previous]);
        } else {
            status = Status::BadCode;
            break;
        }

        if (code > end) {
            const unsigned len = length_[code];
            std::uint8_t *p = o + ((len - 1) & ~7u);
            store64le(p, tail_[code]);
            unsigned e = link_[code];
            for (unsigned n = (len - 1) >> 3; n != 0; --n) {
                p -= 8;
                store64le(p, tail_[e]);
                e = link_[e];
            }
            o += len;
        }
        previous = static_cast<int>(code);
        // Normally once per width step; the loop also covers minimum code
        // sizes 0 and 1, whose first free entry does not fit the first width.
        while (next >= (1u << width) && width < kMaxCodeBits)
            ++width;
    }

    nextFree_ = next;
    width_ = width;
    previous_ = previous;
    *bitPos = bits;
    *outPos = static_cast<std::size_t>(o - out);
    return status;
}

} // namespace quorvel::core
