// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/datastatus.h"
#include "engine/lzw/lzwdecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel::core {

// One frame's LZW data cut at clear codes into pieces that decode on several
// threads at once, then read back in order as if decoded in one go.
//
// Where the pieces start is guessed, so that no thread has to read the whole
// stream first: the first clear code of full width (12 bits, where encoders
// put them when the table fills) found by its bit pattern after a point,
// taken when the codes after it are ones a decoder accepts. Each guess is
// then proven by the piece before it, whose decoder must stop exactly there,
// right after reading a clear code. Where a guess fails, the rest of the
// stream is decoded again from the last proven point, so the indices are
// always those of decoding the whole stream at once.
class LzwSplit {
public:
    // data: the frame's sub-block data joined (readable
    // LzwDecoder::kInputPadding bytes further), `bytes` long, and how its
    // sub-blocks ended. maxOut: the indices the frame takes (no more are
    // decoded). Aims at `pieces` pieces of at least minPieceBytes.
    LzwSplit(const std::uint8_t *data, std::size_t bytes, DataStatus dataStatus,
        unsigned minCodeSize, std::size_t maxOut, std::size_t pieces, std::size_t minPieceBytes);
    ~LzwSplit();
    LzwSplit(const LzwSplit &) = delete;
    LzwSplit &operator=(const LzwSplit &) = delete;

    std::size_t pieceCount() const { return pieces_.size(); }

    // Finds where piece i starts and ends and decodes it with lzw. Each piece
    // once, on any thread; pieces touch nothing of each other.
    void decodePiece(std::size_t i, LzwDecoder &lzw);

private:
    static constexpr std::size_t kNone = ~std::size_t(0);

    struct Piece {
        std::size_t from = 0; // bit where the search for its start begins
        std::size_t start = kNone; // first bit after its clear code; kNone: none found
        std::size_t end = 0; // where the next piece starts, or the end of the data
        std::unique_ptr<std::uint8_t[]> out;
        std::size_t capacity = 0;
        std::size_t size = 0;
        LzwDecoder::Status status = LzwDecoder::Status::NeedInput;
        bool decoded = false; // false also when its output could not be allocated
        // Its decoder stopped at a limit, not where the stream ends; if right
        // after a clear code, freshAt is that point (where the stream goes on
        // afresh), else kNone (the piece is no use).
        bool limit = false;
        std::size_t freshAt = kNone;
        // Where freshAt is no piece's start: the stream decoded on from
        // there, up to the next piece's start after it.
        std::unique_ptr<Piece> then;
    };

    // The stream as a chain of stretches, each decoded from a point where the
    // stream goes on afresh (its start, or right after the clear code that
    // ends the stretch before it), so that one after another they give what
    // decoding the whole stream at once gives. A stretch is a piece whose
    // start is such a point, what a piece decoded on past a wrong guess
    // (`then`), or, where neither is there, the stream itself decoded live
    // with lzw from that point, up to a piece that starts where the stream
    // goes on afresh. Each stretch starts further on than the one before it,
    // so the chain ends; a hand-over that breaks this is a fault in the
    // pieces and ends the chain with BadCode instead of going round.
    class Chain {
    public:
        Chain(const LzwSplit &split, LzwDecoder &lzw);
        // The current stretch when it was decoded ahead; nullptr while live
        // or once ended.
        const Piece *decoded() const { return state_ == State::Decoded ? piece_ : nullptr; }
        bool ended() const { return state_ == State::Ended; }
        // How the stream ended, once ended().
        LzwDecoder::Status endStatus() const { return endStatus_; }
        // The decoded stretch's indices are used: on to what follows it.
        void pastDecoded();
        // While live: decodes the stream on into out until *pos reaches stop
        // (OutputFull), the chain moves on (NeedInput), or the stream ends
        // (how it ended).
        LzwDecoder::Status decodeLive(std::uint8_t *out, std::size_t *pos, std::size_t stop);

    private:
        enum class State : std::uint8_t { Decoded, Live, Ended };
        void enter(const Piece &p);
        void goLive(std::size_t bit);
        bool movesOn(std::size_t start);
        void end(LzwDecoder::Status status);

        const LzwSplit &split_;
        LzwDecoder &lzw_;
        State state_ = State::Ended;
        const Piece *piece_ = nullptr;
        std::size_t from_ = kNone; // where the current stretch starts
        std::size_t bit_ = 0; // while live: the next code
        std::size_t next_ = kNone; // while live: the next piece that may take over
        LzwDecoder::Status endStatus_ = LzwDecoder::Status::NeedInput;
    };

public:
    // Once every piece is decoded: the indices in order, as a source for
    // FramePixels::rows(). Decodes with lzw from the last proven point where
    // a guess failed.
    class Reader {
    public:
        LzwDecoder::Status fill(std::uint8_t *out, std::size_t *pos, std::size_t stop);
        DataStatus dataStatus() const { return dataStatus_; }

    private:
        friend class LzwSplit;
        Reader(const LzwSplit &split, LzwDecoder &lzw)
            : chain_(split, lzw)
            , dataStatus_(split.dataStatus_)
        {
        }

        Chain chain_;
        DataStatus dataStatus_;
        std::size_t offset_ = 0; // indices of the decoded stretch already handed over
    };
    Reader reader(LzwDecoder &lzw) const { return Reader(*this, lzw); }

    // Once every piece is decoded: whether the stream's first `count`
    // indices can be read where they lie (indicesAt()) instead of through a
    // Reader: the pieces' outputs one after another where their guesses
    // held and, where a guess failed, the stream decoded with lzw from the
    // last proven point into `frame` (count + LzwDecoder::kOutputSlack
    // bytes), at the indices' own positions. False when the stream ends
    // before `count`: only the Reader then gives what the frame shows.
    bool joinsInPlace(std::size_t count, LzwDecoder &lzw, std::uint8_t *frame);
    // After joinsInPlace(count) returned true: `length` indices from position
    // `at` of the stream, within its first `count`. They are read in place
    // when they lie in one stretch, else copied into scratch (`length` bytes).
    const std::uint8_t *indicesAt(std::size_t at, std::size_t length, std::uint8_t *scratch) const;

private:
    // The first bit after a plausible full-width clear code starting in
    // [from, to), or kNone.
    std::size_t findStart(std::size_t from, std::size_t to) const;
    std::size_t startOf(std::size_t piece) const;
    void decodeStretch(Piece &p, LzwDecoder &lzw);
    // The first piece after `piece` that found a start, or kNone.
    std::size_t nextStarted(std::size_t piece) const;
    // The piece that starts at bit, or kNone.
    std::size_t startingAt(std::size_t bit) const;
    bool plausibleAfterClear(std::size_t bit) const;
    unsigned codeAt(std::size_t bit, unsigned width) const;

    const std::uint8_t *data_;
    std::size_t bytes_;
    std::size_t bits_;
    DataStatus dataStatus_;
    unsigned minCodeSize_;
    std::size_t maxOut_;
    std::vector<Piece> pieces_;
    // After joinsInPlace(): the stretches that hold the stream's first
    // `count` indices, in order.
    struct Placed {
        std::size_t at; // where it begins in the stream
        const std::uint8_t *data;
        std::size_t size;
    };
    std::vector<Placed> placed_;
};

} // namespace quorvel::core
