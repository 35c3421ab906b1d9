// SPDX-License-Identifier: MIT
#pragma once

#include "engine/compositing/bandcompositor.h"
#include "engine/compositing/framepixels.h"
#include "engine/gif/gifscanner.h"
#include "engine/io/bytesource.h"
#include "engine/parallel/largebuffer.h"
#include "engine/parallel/threadpool.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::core {

// What one run of the parallel renderer drew.
struct ParallelOutcome {
    bool drawn = false; // false: nothing was touched (not enough memory); decode on one thread
    std::size_t reached = 0; // the last frame composited
    Rect dirty; // union of the dirty rects of every frame composited
    std::optional<WarningKind> damage; // what ended frame `reached` early, if anything
    Coverage coverage; // how much of frame `reached` was decoded
};

// Decodes and composites a run of frames on the threads of a pool. Frames'
// LZW data is decoded into index buffers by whichever thread is free, a
// bounded window of frames ahead of the slowest band; the canvas is split
// into bands of rows, and each band applies every frame to its rows in
// order, so no thread waits for the others at each frame. The per-frame
// rules are those of FramePixels and BandCompositor, shared with the
// single-threaded decoder, so both draw the same pixels.
//
// Reads stay on the calling thread unless the source allows concurrent
// reads: then every thread reads the frames it decodes.
class ParallelRenderer {
public:
    // How finely the work is cut: the canvas into bands of rows, and a big
    // frame's LZW data into pieces decoded at once.
    enum class Split : std::uint8_t {
        ByWork, // as finely as the frames' size pays for
        Finest, // as finely as possible: as many bands as threads, every frame in
                // pieces of a few bytes (tests: every boundary and guess gets tried)
    };

    // Returns nullptr when the pool has one thread or when spareBytes (what
    // the memory budget leaves) holds no frame in flight. smallestWindow:
    // see TestHooks.
    static std::unique_ptr<ParallelRenderer> create(ByteSource &source, const ScanResult &scan,
        ThreadPool &pool, std::uint64_t spareBytes, bool smallestWindow = false);
    ~ParallelRenderer();
    ParallelRenderer(const ParallelRenderer &) = delete;
    ParallelRenderer &operator=(const ParallelRenderer &) = delete;

    // Composites frames first..last (last < scan.frames.size()) onto canvas,
    // which holds what frame first - 1 left. Stops after a frame whose data
    // turns out damaged. compositor is the single-threaded decoder's: the copy
    // it keeps for a "restore previous" frame before first is taken over, and
    // the one the last frame drawn leaves is handed back. Frames up to
    // lookahead past last may be decoded for the next run.
    ParallelOutcome run(const CanvasView &canvas, std::size_t first, std::size_t last,
        std::size_t lookahead, Split split, Compositor &compositor);

    // Frames decoded ahead are dropped (the decoder was rewound or moved).
    void forgetAhead();

    // Frames whose indices may be held at once.
    std::size_t window() const { return slotCount_; }
    // What create() took of spareBytes.
    std::uint64_t memoryBytes() const { return memoryBytes_; }
    // Roughly the nanoseconds one thread takes for frames first..last.
    static double estimatedNs(
        const ScanResult &scan, std::uint64_t sourceBytes, std::size_t first, std::size_t last);

private:
    struct Slot;
    struct Band;
    struct Scratch;
    static constexpr std::size_t kNone = ~std::size_t(0);

    struct Sizes;
    static Sizes sizesFor(const ByteSource &source, const ScanResult &scan, unsigned threads,
        std::uint64_t spareBytes, bool smallestWindow);
    ParallelRenderer(ByteSource &source, const ScanResult &scan, ThreadPool &pool);
    bool prepareRun(std::size_t first, std::size_t last, std::size_t lookahead, Split split,
        Compositor &compositor);
    std::uint32_t bandsFor(std::size_t first, std::size_t last, Split split) const;
    void layBands(std::uint32_t bands);
    bool takeOverSaved(std::size_t first, const Compositor &compositor);
    void reserveRun(std::size_t first, std::size_t last, std::size_t lookahead);
    void startSchedule(std::size_t first, std::size_t last, Split split);

    // What a thread does next, chosen under mutex_ (see pickTask()).
    struct Task {
        enum class Kind : std::uint8_t {
            Done, // every band finished: the run is over
            Fetch, // read frame `frame`'s data for the others (the calling thread)
            Band, // composite `band`'s frames while they are ready
            Join, // join stretch `part` of frame `frame`'s sub-blocks
            Piece, // decode piece `part` of frame `frame`'s LZW data
            Plan, // ready a big frame `frame` for decoding in pieces
            Frames, // decode frames `frame` up to (not with) `part` whole
            Wait, // nothing to do yet
        };
        Kind kind = Kind::Wait;
        std::size_t frame = 0;
        std::size_t part = 0;
        Band *band = nullptr;
    };
    void work(unsigned thread);
    Task pickTask(unsigned thread);
    void take(Task &task);
    void runFetch(std::size_t index, std::unique_lock<std::mutex> &lock);
    void runBand(Band &band, unsigned thread, std::unique_lock<std::mutex> &lock);
    void runJoin(std::size_t index, std::size_t stretch, Scratch &scratch,
        std::unique_lock<std::mutex> &lock);
    void runPiece(
        std::size_t index, std::size_t piece, Scratch &scratch, std::unique_lock<std::mutex> &lock);
    void runPlan(std::size_t index, Scratch &scratch, std::unique_lock<std::mutex> &lock);
    void runFrames(
        std::size_t from, std::size_t to, Scratch &scratch, std::unique_lock<std::mutex> &lock);
    void waitForChange(unsigned thread, std::unique_lock<std::mutex> &lock);
    Band *claimBand();
    bool nextFrameReady(const Band &band) const;
    bool advance(Band &band, unsigned thread);
    void applyFrame(Band &band, std::size_t index, const Slot &slot);
    std::size_t windowBase() const;
    bool canFetch() const;
    bool canDecode() const;
    void fetch(std::size_t index);
    BufferedReader *openFrame(std::size_t index, Slot &slot, Scratch &scratch);
    BufferedReader &readerFor(std::size_t index, const Slot &slot, Scratch &scratch);
    void decode(std::size_t index, Scratch &scratch);
    std::uint64_t dataSpan(std::size_t index) const;
    bool worthPieces(std::size_t index) const;
    // What is left to do for a frame decoded in pieces.
    enum class Plan : std::uint8_t {
        Whole, // nothing: it was decoded whole
        Joining, // its data's stretches, to be joined
        Pieces, // its pieces, to be decoded
    };
    Plan planPieces(std::size_t index, Scratch &scratch);
    std::span<const ScanResult::DataMark> marksOf(std::size_t index) const;
    bool joinStretch(std::size_t index, std::size_t stretch, Scratch &scratch);
    Plan cutPieces(std::size_t index, Scratch &scratch, bool joined);
    void queuePlan(std::size_t index, Plan plan, std::unique_lock<std::mutex> &lock);
    void joinPieces(std::size_t index, Scratch &scratch);
    void publish(std::size_t index, std::unique_lock<std::mutex> &lock);
    // Tells the threads that wait that something changed (mutex_ held).
    void announce();
    void spinBriefly(std::uint64_t seen) const;
    void handBack(std::size_t reached, bool damaged, Compositor &compositor);

    ByteSource &source_;
    const ScanResult &scan_;
    ThreadPool &pool_;
    const bool concurrentReads_;

    std::unique_ptr<Slot[]> slots_;
    std::size_t slotCount_ = 0;
    LargeBuffer slotIndices_; // every slot's, each as large as the largest clipped frame
    std::size_t slotRows_ = 0; // the tallest clipped frame
    std::unique_ptr<Band[]> bands_;
    LargeBuffer bandSaved_; // the bands' copies for "restore previous" frames
    std::size_t maxBands_ = 0;
    std::size_t bandCount_ = 0;
    std::uint32_t bandLayoutFor_ = 0; // the band count the bands' copies are reserved for
    std::vector<std::unique_ptr<Scratch>> scratch_;
    std::unique_ptr<BufferedReader> fetchReader_; // the calling thread's, for fetches
    bool piecesAllowed_ = false; // the budget holds big frames decoded in pieces
    std::uint64_t memoryBytes_ = 0;

    // The current run. Set before the threads start, read-only during it.
    CanvasView canvas_;
    std::size_t first_ = 0;
    std::size_t last_ = 0;
    std::size_t decodeLimit_ = 0;
    Split split_ = Split::ByWork;

    // How the run's work is handed out. Guarded by mutex_ unless a member
    // says otherwise. Whenever mutex_ is free:
    // - Frames first_..nextDecode - 1 are taken, each by one task (whole, or
    //   planned into stretches and pieces); a slot's `ready` names its frame
    //   once its indices are complete, and the slot of frame i is taken again
    //   only for frame i + slotCount_, after every band is past frame i:
    //   nextDecode < windowBase() + slotCount_ when a frame is taken.
    // - No frame after stopAt (the first found damaged) is taken, nor one
    //   after decodeLimit_.
    // - Sources without concurrent reads: only the calling thread reads;
    //   fetchedUpTo <= nextFetch, and a frame is taken only below fetchedUpTo.
    // - The queues' entries before their heads are taken; a frame's
    //   joinsLeft / piecesLeft count its taken ones not yet done, and the
    //   thread that finishes the last moves the frame on.
    // - A band is composited by at most one thread (`owned`); the run ends
    //   when bandsFinished == bandCount_, and every thread then returns.
    // - changes grows at every announce(); a thread without work waits for
    //   it to change, having counted itself in `waiting` first.
    struct Schedule {
        std::size_t nextFetch = 0; // written by the calling thread only
        std::size_t fetchedUpTo = 0;
        std::size_t nextDecode = 0;
        std::atomic<std::size_t> stopAt{kNone}; // also read without mutex_
        // The first frame of a run that keeps what was decoded ahead.
        std::size_t expectedFirst = kNone;
        std::size_t bandsFinished = 0;
        // Pieces of frames' LZW data not yet taken: (frame, piece).
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        std::size_t piecesHead = 0;
        // Stretches of frames' data not yet joined: (frame, stretch).
        std::vector<std::pair<std::size_t, std::size_t>> joins;
        std::size_t joinsHead = 0;
        // The slowest band's next frame when last announced; read and
        // written without mutex_ by the bands, stored under it.
        std::atomic<std::size_t> windowBase{0};
        std::atomic<unsigned> waiting{0}; // also read without mutex_
        std::atomic<std::uint64_t> changes{0}; // also read without mutex_
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    Schedule schedule_;
};

} // namespace quorvel::core
