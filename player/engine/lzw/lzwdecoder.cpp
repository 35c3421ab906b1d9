// SPDX-License-Identifier: MIT
#include "engine/lzw/lzwdecoder.h"

#include "engine/io/littleendian.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

namespace quorvel::core {

namespace {

// Codes the fast path takes from one 64-bit load: at most 7 bits of it lie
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
    width_ = firstWidth(minCodeSize);
    previous_ = -1;
    // An image writes only the entries from its clear code on, so literal
    // entries set up once stay for every later image whose clear code is
    // no higher.
    for (unsigned i = literals_; i < clearCode_; ++i) {
        const std::uint64_t byte = i & 0xFF;
        table_[i] = {byte, Meta::make(1, 0, byte)};
    }
    literals_ = clearCode_;
    table_[clearCode_] = {0, kControlMeta};
    table_[clearCode_ + 1] = {0, kControlMeta};
}

// One decode() call. The decoder's state is copied into this object, which
// never leaves decode() (every member is inlined), so that it stays in
// registers while strings are stored through the output pointer.
class LzwDecoder::Run {
public:
    Run(LzwDecoder &decoder, const std::uint8_t *input, std::size_t inputBits, std::size_t bitPos,
        std::uint8_t *out, std::size_t outPos, std::size_t outStop)
        : decoder_(decoder)
        , table_(decoder.table_)
        , input_(input)
        , bits_(bitPos)
        , totalBits_(inputBits)
        , out_(out)
        , o_(out + outPos)
        , stop_(out + outStop)
        , next_(decoder.nextFree_)
        , width_(decoder.width_)
        , mask_((1u << decoder.width_) - 1)
        , previous_(decoder.previous_)
    {
    }

    // Takes codes for as long as none of them can be special, and leaves the
    // first one that might be unread.
    [[gnu::always_inline]] inline void takeCommonCodes()
    {
        if (previous_ < 0)
            return; // the first code after a clear adds no entry
        if (next_ < kTableSize)
            takeCommonCodes<TableState::Growing>();
        else
            takeCommonCodes<TableState::Full>();
    }

    // Takes one code of any kind. Returns why decoding stops, if it does.
    [[gnu::always_inline]] inline std::optional<Status> takeOneCode();

    [[gnu::always_inline]] inline void save(std::size_t *bitPos, std::size_t *outPos)
    {
        decoder_.nextFree_ = next_;
        decoder_.width_ = width_;
        decoder_.previous_ = previous_;
        *bitPos = bits_;
        *outPos = static_cast<std::size_t>(o_ - out_);
    }

private:
    enum class TableState { Growing, Full };

    template <TableState state> [[gnu::always_inline]] inline void takeCommonCodes();
    [[gnu::always_inline]] inline void emit(std::uint64_t tail, std::uint64_t meta);
    [[gnu::always_inline]] inline static Entry extended(
        unsigned prefix, std::uint64_t prefixTail, std::uint64_t prefixMeta, std::uint64_t byte);

    LzwDecoder &decoder_;
    Entry *const table_;
    const std::uint8_t *const input_;
    std::size_t bits_;
    const std::size_t totalBits_;
    std::uint8_t *const out_;
    std::uint8_t *o_;
    std::uint8_t *const stop_;
    unsigned next_;
    unsigned width_;
    unsigned mask_;
    int previous_;
};

// The common case: a code in the table or the entry being defined, neither
// clear nor end, with the output not yet at its stop and no change of width
// due. The input and output ends are tested once per load, the clear and end
// codes found by their entries' length. While the table grows, a load is
// taken only when its codes cannot reach the next width; a full table takes
// every code at 12 bits and adds nothing.
template <LzwDecoder::Run::TableState state> void LzwDecoder::Run::takeCommonCodes()
{
    constexpr bool growing = state == TableState::Growing;
    const unsigned width = growing ? width_ : kMaxCodeBits;
    const unsigned mask = growing ? mask_ : kTableSize - 1;
    Entry *const table = table_;
    unsigned previous = unsigned(previous_);
    Entry last = table[previous];
    // Stops with the code after the first `taken` of this load unread.
    auto leave = [&](unsigned taken) {
        bits_ += std::size_t(taken) * width;
        previous_ = int(previous);
    };
    while (o_ < stop_ && bits_ + kBitsPerLoad <= totalBits_
        && (!growing || fitsWidth(next_ + kCodesPerLoad, width))) {
        std::uint64_t v = load64le(input_ + (bits_ >> 3)) >> (bits_ & 7);
#pragma GCC unroll 4
        for (unsigned k = 0; k < kCodesPerLoad; ++k) {
            const unsigned code = unsigned(v) & mask;
            Entry e = table[code];
            if (growing && code >= next_) [[unlikely]] {
                // The entry being defined (runs of one colour code each
                // longer piece this way): the previous string plus its own
                // first byte. A code beyond it is bad: takeOneCode() says so.
                if (code != next_) {
                    leave(k);
                    return;
                }
                e = extended(previous, last.tail, last.meta, Meta::first(last.meta));
            }
            // A string of more than 8 bytes may be the clear or end code, and
            // is only started before the stop (the output slack allows for a
            // few short strings past the stop, and one long one).
            if (Meta::length(e.meta) > 8 && (e.meta == kControlMeta || o_ >= stop_)) [[unlikely]] {
                leave(k);
                return;
            }
            emit(e.tail, e.meta);
            if constexpr (growing)
                table[next_++] = extended(previous, last.tail, last.meta, Meta::first(e.meta));
            v >>= width;
            previous = code;
            last = e;
        }
        bits_ += kCodesPerLoad * width;
    }
    previous_ = int(previous);
}

std::optional<LzwDecoder::Status> LzwDecoder::Run::takeOneCode()
{
    if (o_ >= stop_)
        return Status::OutputFull;
    if (bits_ + width_ > totalBits_)
        return Status::NeedInput;
    const unsigned code = unsigned(load64le(input_ + (bits_ >> 3)) >> (bits_ & 7)) & mask_;
    bits_ += width_;

    const unsigned clear = decoder_.clearCode_;
    if (code == clear) {
        next_ = clear + 1;
        previous_ = -1;
        width_ = firstWidth(decoder_.minCodeSize_);
        mask_ = (1u << width_) - 1;
        return std::nullopt;
    }
    if (code == clear + 1)
        return Status::EndCode;
    if (previous_ < 0) {
        // The first code of an image or after a clear code adds no entry
        // and must be a literal.
        if (code > clear)
            return Status::BadCode;
        next_ = clear + 2;
    } else {
        if (code > next_)
            return Status::BadCode;
        if (next_ < kTableSize) {
            // A code equal to the next entry is the entry being defined: the
            // previous string plus its own first byte.
            const Entry &p = table_[previous_];
            table_[next_] = extended(unsigned(previous_), p.tail, p.meta,
                Meta::first(code < next_ ? table_[code].meta : p.meta));
            ++next_;
        }
    }
    emit(table_[code].tail, table_[code].meta);
    previous_ = int(code);
    // Minimum code sizes 0 and 1 start with a first free entry that already
    // does not fit the first width.
    if (widens(next_, width_)) {
        ++width_;
        mask_ = mask_ * 2 + 1;
    }
    return std::nullopt;
}

// Stores a string: short ones in one 8-byte store, longer ones tail first,
// then the 8-byte chunks before it, back to front.
void LzwDecoder::Run::emit(std::uint64_t tail, std::uint64_t meta)
{
    const unsigned length = Meta::length(meta);
    if (length <= 8) [[likely]] {
        store64le(o_, tail);
    } else {
        std::uint8_t *p = o_ + ((length - 1) & ~7u);
        store64le(p, tail);
        for (unsigned link = Meta::link(meta); p != o_; link = Meta::link(table_[link].meta)) {
            p -= 8;
            store64le(p, table_[link].tail);
        }
    }
    o_ += length;
}

// The entry for the string of prefix (whose words are given) plus byte. Both
// cases compute without a branch: a prefix whose tail holds fewer than 8
// bytes passes it on with the byte appended, a full one becomes the link.
LzwDecoder::Entry LzwDecoder::Run::extended(
    unsigned prefix, std::uint64_t prefixTail, std::uint64_t prefixMeta, std::uint64_t byte)
{
    const unsigned used = Meta::length(prefixMeta) & 7; // 0: the tail is full
    if (used != 0) [[likely]]
        return {prefixTail | (byte << (8 * used)), prefixMeta + 1};
    return {byte, Meta::withLink(prefixMeta, prefix) + 1};
}

namespace {

// The loop of decode(), compiled once for any x86-64 and once with BMI2,
// whose shifts by a count in any register leave more registers free.
template <class Run, class Status>
[[gnu::always_inline]] inline Status runCodes(Run &run, std::size_t *bitPos, std::size_t *outPos)
{
    for (;;) {
        run.takeCommonCodes();
        if (const std::optional<Status> status = run.takeOneCode()) {
            run.save(bitPos, outPos);
            return *status;
        }
    }
}

#if defined(__x86_64__)
bool detectBmi2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
}
const bool kHasBmi2 = detectBmi2();
#endif

} // namespace

LzwDecoder::Status LzwDecoder::decode(const std::uint8_t *input, std::size_t inputBytes,
    std::size_t *bitPos, std::uint8_t *out, std::size_t *outPos, std::size_t outStop,
    std::size_t inputBits)
{
    inputBits = std::min(inputBytes * 8, inputBits);
#if defined(__x86_64__)
    if (kHasBmi2 && !portable_)
        return decodeBmi2(input, inputBits, bitPos, out, outPos, outStop);
#endif
    Run run(*this, input, inputBits, *bitPos, out, *outPos, outStop);
    return runCodes<Run, Status>(run, bitPos, outPos);
}

#if defined(__x86_64__)
[[gnu::target("bmi2")]] LzwDecoder::Status LzwDecoder::decodeBmi2(const std::uint8_t *input,
    std::size_t inputBits, std::size_t *bitPos, std::uint8_t *out, std::size_t *outPos,
    std::size_t outStop)
{
    Run run(*this, input, inputBits, *bitPos, out, *outPos, outStop);
    return runCodes<Run, Status>(run, bitPos, outPos);
}
#endif

} // namespace quorvel::core
