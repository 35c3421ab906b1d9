// SPDX-License-Identifier: MIT
#include "engine/parallel/lzwsplit.h"

#include "engine/io/littleendian.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvel::core {

namespace {

// Codes after a guessed clear code that must look like a stream's. Few wrong
// guesses pass (and those are caught by their proof); in real data fewer
// than 24 codes let several through.
constexpr unsigned kPlausibleCodes = 128;
// How far past its guessed end a piece goes on looking for the true clear
// code, in bits (about 64 codes of 12 bits).
constexpr std::size_t kOvershootBits = 64 * LzwDecoder::kMaxCodeBits;
// First output buffer of a piece: its LZW data times this (at least
// kFirstOut), grown as needed.
constexpr std::size_t kFirstOutPerByte = 4;
constexpr std::size_t kFirstOut = 4096;

} // namespace

LzwSplit::LzwSplit(const std::uint8_t *data, std::size_t bytes, DataStatus dataStatus,
    unsigned minCodeSize, std::size_t maxOut, std::size_t pieces, std::size_t minPieceBytes)
    : data_(data)
    , bytes_(bytes)
    , bits_(bytes * 8)
    , dataStatus_(dataStatus)
    , minCodeSize_(minCodeSize)
    , maxOut_(maxOut)
{
    const std::size_t count
        = std::clamp<std::size_t>(std::min(pieces, bytes / std::max<std::size_t>(minPieceBytes, 1)),
            1, std::max<std::size_t>(pieces, 1));
    pieces_.resize(count);
    // Each search begins a code's width before its share of the stream, so
    // that a clear code the boundary falls inside is found, not a pattern
    // just after it that looks like one (in the small codes that follow a
    // clear, a wrong guess there passes the check more easily).
    for (std::size_t i = 1; i < count; ++i)
        pieces_[i].from = i * (bits_ / count) - (LzwDecoder::kMaxCodeBits - 1);
}

LzwSplit::~LzwSplit() = default;

unsigned LzwSplit::codeAt(std::size_t bit, unsigned width) const
{
    return unsigned(load64le(data_ + (bit >> 3)) >> (bit & 7)) & ((1u << width) - 1);
}

// Follows the decoder's rules for the codes after a clear code: a literal
// first, then codes up to the next free entry, neither clear nor end, with
// the width growing as the table does.
bool LzwSplit::plausibleAfterClear(std::size_t bit) const
{
    const unsigned clear = 1u << minCodeSize_;
    const unsigned end = clear + 1;
    unsigned width = LzwDecoder::firstWidth(minCodeSize_);
    unsigned next = end;
    for (unsigned k = 0; k < kPlausibleCodes; ++k) {
        if (bit + width > bits_)
            return false;
        const unsigned code = codeAt(bit, width);
        bit += width;
        if (k == 0) {
            if (code >= clear)
                return false;
            next = end + 1;
        } else {
            if (code == clear || code == end || code > next
                || (code == next && next >= LzwDecoder::kTableSize))
                return false;
            if (next < LzwDecoder::kTableSize)
                ++next;
        }
        if (LzwDecoder::widens(next, width))
            ++width;
    }
    return true;
}

std::size_t LzwSplit::findStart(std::size_t from, std::size_t to) const
{
    const unsigned clear = 1u << minCodeSize_;
    const unsigned width = LzwDecoder::kMaxCodeBits;
    if (bits_ < width)
        return kNone;
    to = std::min(to, bits_ - width + 1);
    for (std::size_t bit = from; bit < to; ++bit) {
        if (codeAt(bit, width) == clear && plausibleAfterClear(bit + width))
            return bit + width;
    }
    return kNone;
}

// Where piece j starts, as it finds it (the same search from any thread).
std::size_t LzwSplit::startOf(std::size_t j) const
{
    if (j == 0)
        return 0;
    const std::size_t to = j + 1 < pieces_.size() ? pieces_[j + 1].from : bits_;
    return findStart(pieces_[j].from, to);
}

void LzwSplit::decodePiece(std::size_t i, LzwDecoder &lzw)
{
    Piece &p = pieces_[i];
    const std::size_t count = pieces_.size();
    p.start = startOf(i);
    if (p.start == kNone)
        return; // no start in its stretch: the piece before it decodes it
    // The next piece's start, found as that piece finds it.
    p.end = bits_;
    if (i + 1 < count) {
        const std::size_t next = startOf(i + 1);
        if (next != kNone)
            p.end = next;
    }
    decodeStretch(p, lzw);

    // The piece went on past its end to where the stream goes on afresh,
    // which is no piece's start (the next piece's guess was wrong): it
    // decodes on from there, up to the next start after it, so that the
    // pieces still join where they lie.
    if (!p.decoded || !p.limit || p.freshAt == kNone || p.freshAt == p.end)
        return;
    std::size_t end = bits_;
    for (std::size_t j = i + 2; j < count; ++j) {
        const std::size_t start = startOf(j);
        if (start == kNone || start < p.freshAt)
            continue;
        if (start == p.freshAt)
            return; // piece j goes on from there
        end = start;
        break;
    }
    try {
        p.then = std::make_unique<Piece>();
    } catch (const std::bad_alloc &) {
        return;
    }
    p.then->start = p.freshAt;
    p.then->end = end;
    decodeStretch(*p.then, lzw);
}

// Decodes p from p.start, a point where the stream goes on afresh, to p.end
// (and a little further to find the stream's clear code where p.end was a
// wrong guess).
void LzwSplit::decodeStretch(Piece &p, LzwDecoder &lzw)
{
    try {
        lzw.start(minCodeSize_);
        std::size_t bit = p.start;
        p.size = 0;
        p.capacity = std::min(
            maxOut_, std::max<std::size_t>(kFirstOut, (p.end - p.start) / 8 * kFirstOutPerByte));
        p.out.reset(new std::uint8_t[p.capacity + LzwDecoder::kOutputSlack]);
        // Decodes up to limit, growing the output, until the frame has every
        // index it takes.
        auto decodeTo = [&](std::size_t limit) {
            for (;;) {
                p.status = lzw.decode(data_, bytes_, &bit, p.out.get(), &p.size, p.capacity, limit);
                if (p.status != LzwDecoder::Status::OutputFull || p.size >= maxOut_)
                    return;
                const std::size_t grown = std::min(maxOut_, p.capacity * 2);
                std::unique_ptr<std::uint8_t[]> bigger(
                    new std::uint8_t[grown + LzwDecoder::kOutputSlack]);
                std::memcpy(bigger.get(), p.out.get(), p.size);
                p.out = std::move(bigger);
                p.capacity = grown;
            }
        };
        decodeTo(p.end);
        // Stopped short of the guess, or past a clear code that was not it:
        // the true clear code may lie a little further (a guess can fall on
        // a pattern just before it). Go on a code at a time to find it.
        const std::size_t reach = std::min(bits_, p.end + kOvershootBits);
        while (p.status == LzwDecoder::Status::NeedInput && bit < reach && p.end < bits_
            && !(bit == p.end && lzw.atFreshStart())) {
            const std::size_t was = bit;
            for (std::size_t limit = bit + 1;
                 limit <= reach && bit == was && p.status == LzwDecoder::Status::NeedInput; ++limit)
                decodeTo(limit);
            if (bit == was || lzw.atFreshStart())
                break;
        }
        p.limit = p.status == LzwDecoder::Status::NeedInput && bit < bits_;
        // A piece that read no code hands over nowhere: where it starts, the
        // data ends inside the first code (the stream ends in it).
        p.freshAt = p.limit && lzw.atFreshStart() && bit > p.start ? bit : kNone;
        p.decoded = true;
    } catch (const std::bad_alloc &) {
        // Not decoded: the reader decodes from its start itself.
        p.out.reset();
        p.size = 0;
    }
}

std::size_t LzwSplit::nextStarted(std::size_t piece) const
{
    for (std::size_t j = piece + 1; j < pieces_.size(); ++j) {
        if (pieces_[j].start != kNone)
            return j;
    }
    return kNone;
}

std::size_t LzwSplit::startingAt(std::size_t bit) const
{
    for (std::size_t j = 0; j < pieces_.size(); ++j) {
        if (pieces_[j].start == bit)
            return j;
    }
    return kNone;
}

LzwSplit::Chain::Chain(const LzwSplit &split, LzwDecoder &lzw)
    : split_(split)
    , lzw_(lzw)
{
    enter(split.pieces_[0]);
}

// The progress guard: a stretch starts further on than the one before it.
bool LzwSplit::Chain::movesOn(std::size_t start)
{
    if (from_ != kNone && start <= from_) {
        end(LzwDecoder::Status::BadCode);
        return false;
    }
    from_ = start;
    return true;
}

void LzwSplit::Chain::end(LzwDecoder::Status status)
{
    state_ = State::Ended;
    endStatus_ = status;
}

// Takes piece p next: its indices, unless it stopped where the stream goes on
// without a clear code (its guess failed) or was not decoded; then the stream
// is decoded live from its start, which is proven.
void LzwSplit::Chain::enter(const Piece &p)
{
    if (!movesOn(p.start))
        return;
    if (p.decoded && (!p.limit || p.freshAt != kNone)) {
        piece_ = &p;
        state_ = State::Decoded;
        return;
    }
    goLive(p.start);
}

// Decodes the stream itself from bit (where it goes on afresh) on; the first
// piece that starts after bit may take over.
void LzwSplit::Chain::goLive(std::size_t bit)
{
    std::size_t next = kNone;
    for (std::size_t j = 0; j < split_.pieces_.size() && next == kNone; ++j) {
        if (split_.pieces_[j].start != kNone && split_.pieces_[j].start > bit)
            next = j;
    }
    lzw_.start(split_.minCodeSize_);
    bit_ = bit;
    next_ = next;
    state_ = State::Live;
}

void LzwSplit::Chain::pastDecoded()
{
    const Piece &p = *piece_;
    if (p.freshAt == kNone) {
        // The stream ends in it: an end code, a bad code, the end of the
        // data, or the frame's every index.
        end(p.status == LzwDecoder::Status::OutputFull ? LzwDecoder::Status::EndCode : p.status);
        return;
    }
    // The stream goes on afresh where its clear code ended: with what the
    // piece decoded on from there, or the piece that starts there, or live.
    if (p.then && p.then->start == p.freshAt) {
        enter(*p.then);
        return;
    }
    const std::size_t j = split_.startingAt(p.freshAt);
    if (j != kNone)
        enter(split_.pieces_[j]);
    else if (movesOn(p.freshAt))
        goLive(p.freshAt);
}

LzwDecoder::Status LzwSplit::Chain::decodeLive(
    std::uint8_t *out, std::size_t *pos, std::size_t stop)
{
    const std::size_t limit = next_ == kNone ? split_.bits_ : split_.pieces_[next_].start;
    const LzwDecoder::Status status
        = lzw_.decode(split_.data_, split_.bytes_, &bit_, out, pos, stop, limit);
    if (status == LzwDecoder::Status::OutputFull)
        return status;
    if (status != LzwDecoder::Status::NeedInput || next_ == kNone) {
        end(status);
        return status;
    }
    // At the next piece's start: it takes over if the stream read a clear
    // code that ends right there; otherwise decoding goes on to the next.
    if (bit_ == limit && lzw_.atFreshStart())
        enter(split_.pieces_[next_]);
    else
        next_ = split_.nextStarted(next_);
    return LzwDecoder::Status::NeedInput;
}

bool LzwSplit::joinsInPlace(std::size_t count, LzwDecoder &lzw, std::uint8_t *frame)
{
    // The chain's stretches where they lie; the live ones are decoded into
    // frame at the indices' own positions.
    placed_.clear();
    std::size_t at = 0;
    auto place = [&](const std::uint8_t *data, std::size_t size) {
        if (size == 0)
            return;
        placed_.push_back({at, data, size});
        at += size;
    };
    Chain chain(*this, lzw);
    while (!chain.ended()) {
        if (const Piece *p = chain.decoded()) {
            place(p->out.get(), p->size);
            if (at >= count)
                return true;
            chain.pastDecoded();
            continue;
        }
        std::size_t size = at;
        const LzwDecoder::Status status = chain.decodeLive(frame, &size, count);
        place(frame + at, size - at);
        if (status == LzwDecoder::Status::OutputFull)
            return true;
    }
    placed_.clear();
    return false;
}

const std::uint8_t *LzwSplit::indicesAt(
    std::size_t at, std::size_t length, std::uint8_t *scratch) const
{
    const auto after = std::upper_bound(placed_.begin(), placed_.end(), at,
        [](std::size_t position, const Placed &p) { return position < p.at; });
    auto k = static_cast<std::size_t>(after - placed_.begin() - 1);
    std::size_t offset = at - placed_[k].at;
    if (offset + length <= placed_[k].size)
        return placed_[k].data + offset;
    // Across pieces (within the first `count`, so the chain goes on).
    std::size_t copied = 0;
    while (copied < length) {
        const std::size_t count = std::min(placed_[k].size - offset, length - copied);
        std::memcpy(scratch + copied, placed_[k].data + offset, count);
        copied += count;
        offset = 0;
        ++k;
    }
    return scratch;
}

LzwDecoder::Status LzwSplit::Reader::fill(std::uint8_t *out, std::size_t *pos, std::size_t stop)
{
    while (!chain_.ended()) {
        const Piece *p = chain_.decoded();
        if (!p) {
            const LzwDecoder::Status status = chain_.decodeLive(out, pos, stop);
            if (status != LzwDecoder::Status::NeedInput || chain_.ended())
                return status;
            offset_ = 0;
            continue;
        }
        if (offset_ < p->size) {
            const std::size_t count = std::min(p->size - offset_, stop - *pos);
            std::memcpy(out + *pos, p->out.get() + offset_, count);
            *pos += count;
            offset_ += count;
            if (*pos >= stop)
                return LzwDecoder::Status::OutputFull;
            continue;
        }
        chain_.pastDecoded();
        offset_ = 0;
    }
    return chain_.endStatus();
}

} // namespace quorvel::core
