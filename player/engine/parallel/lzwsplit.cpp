// SPDX-License-Identifier: MIT
#include "engine/parallel/lzwsplit.h"

#include <algorithm>
#include <bit>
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

std::uint64_t load64le(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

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
    unsigned width = minCodeSize_ + 1;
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
        while (next > (1u << width) - 1 && width < LzwDecoder::kMaxCodeBits)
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

bool LzwSplit::joinsInPlace(std::size_t count, LzwDecoder &lzw, std::uint8_t *frame)
{
    // Stretches of the stream one after another, each decoded from a point
    // where the stream is known to go on afresh (the start, or where the
    // stretch before it ended right after a clear code), so that together
    // they are what decoding the whole stream gives: pieces whose start is
    // such a point, what a piece decoded on past a wrong guess, and where
    // neither is there, the stream decoded here into frame.
    placed_.clear();
    std::size_t at = 0;
    auto place = [&](const std::uint8_t *data, std::size_t size) {
        if (size == 0)
            return;
        placed_.push_back({at, data, size});
        at += size;
    };
    // The piece that starts at bit, or kNone.
    auto startingAt = [&](std::size_t bit) {
        for (std::size_t j = 0; j < pieces_.size(); ++j) {
            if (pieces_[j].start == bit)
                return j;
        }
        return kNone;
    };
    const Piece *take = &pieces_[0];
    std::size_t fresh = 0;
    while (take) {
        const Piece &p = *take;
        take = nullptr;
        if (p.decoded && (!p.limit || p.freshAt != kNone)) {
            place(p.out.get(), p.size);
            if (at >= count)
                return true;
            // Each stretch hands over further on in the stream, or the chain
            // could come back to a piece already taken.
            if (p.freshAt == kNone || p.freshAt <= fresh)
                break; // the stream ends in it
            fresh = p.freshAt;
            if (p.then && p.then->start == fresh) {
                take = p.then.get();
                continue;
            }
            const std::size_t j = startingAt(fresh);
            if (j != kNone) {
                take = &pieces_[j];
                continue;
            }
        } else {
            fresh = p.start;
        }
        // The stream itself from there, up to a piece that starts where it
        // goes on afresh.
        std::size_t next = kNone;
        for (std::size_t j = 0; j < pieces_.size() && next == kNone; ++j) {
            if (pieces_[j].start != kNone && pieces_[j].start > fresh)
                next = j;
        }
        lzw.start(minCodeSize_);
        std::size_t bit = fresh;
        std::size_t size = at;
        for (;;) {
            const std::size_t limit = next == kNone ? bits_ : pieces_[next].start;
            const LzwDecoder::Status status
                = lzw.decode(data_, bytes_, &bit, frame, &size, count, limit);
            if (status == LzwDecoder::Status::OutputFull) {
                place(frame + at, size - at);
                return true;
            }
            if (status != LzwDecoder::Status::NeedInput || next == kNone)
                break; // the stream ends before count
            if (bit == limit && lzw.atFreshStart()) {
                place(frame + at, size - at);
                take = &pieces_[next];
                break;
            }
            next = nextStarted(next);
        }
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

// Takes piece i next: its indices, unless it stopped where the stream goes on
// without a clear code (a guess that failed), in which case the stream is
// decoded from its start (a proven one) up to the next piece that can take
// over.
void LzwSplit::Reader::enter(std::size_t piece)
{
    const Piece &p = split_.pieces_[piece];
    piece_ = piece;
    offset_ = 0;
    if (p.decoded && (!p.limit || p.freshAt != kNone)) {
        live_ = false;
        return;
    }
    goLive(p.start, split_.nextStarted(piece));
}

// Decodes the stream itself from bit (right after a clear code) on; piece
// `next` and the ones after it may take over.
void LzwSplit::Reader::goLive(std::size_t bit, std::size_t next)
{
    while (next != kNone && split_.pieces_[next].start <= bit)
        next = split_.nextStarted(next);
    lzw_.start(split_.minCodeSize_);
    liveBit_ = bit;
    next_ = next;
    live_ = true;
}

LzwDecoder::Status LzwSplit::Reader::fill(std::uint8_t *out, std::size_t *pos, std::size_t stop)
{
    for (;;) {
        if (live_) {
            const std::size_t limit = next_ == kNone ? split_.bits_ : split_.pieces_[next_].start;
            const LzwDecoder::Status status
                = lzw_.decode(split_.data_, split_.bytes_, &liveBit_, out, pos, stop, limit);
            if (status != LzwDecoder::Status::NeedInput || next_ == kNone)
                return status;
            // At the next piece's start: it takes over if this stream reads a
            // clear code that ends right there; otherwise decoding goes on.
            if (liveBit_ == limit && lzw_.atFreshStart())
                enter(next_);
            else
                next_ = split_.nextStarted(next_);
            continue;
        }
        const Piece &p = split_.pieces_[piece_];
        if (offset_ < p.size) {
            const std::size_t count = std::min(p.size - offset_, stop - *pos);
            std::memcpy(out + *pos, p.out.get() + offset_, count);
            *pos += count;
            offset_ += count;
            if (*pos >= stop)
                return LzwDecoder::Status::OutputFull;
            continue;
        }
        if (p.freshAt != kNone) {
            // The stream goes on afresh where this piece's clear code ended:
            // with the next piece if that is where it starts.
            const std::size_t next = split_.nextStarted(piece_);
            if (next != kNone && split_.pieces_[next].start == p.freshAt)
                enter(next);
            else
                goLive(p.freshAt, next);
            continue;
        }
        // The stream ends in this piece: an end code, a bad code, the end of
        // the data, or the frame's every index (which the caller stops at).
        return p.status == LzwDecoder::Status::OutputFull ? LzwDecoder::Status::EndCode : p.status;
    }
}

} // namespace quorvel::core
