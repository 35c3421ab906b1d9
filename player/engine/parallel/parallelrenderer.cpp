// SPDX-License-Identifier: MIT
#include "engine/parallel/parallelrenderer.h"

#include "engine/io/subblockwalk.h"
#include "engine/parallel/largebuffer.h"
#include "engine/parallel/lzwsplit.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <tuple>

namespace quorvel::core {

namespace {

// Frames in flight: kSlotsPerThread per thread, enough for the threads that
// decode to stay ahead of the bands and for a band held up by a slow frame to
// catch up (or by a thread the system has paused); more when small frames fit
// in kSmallWindowBytes (up to kMaxSlots); within kWindowBytes of index buffers
// unless that leaves fewer slots than threads. The memory budget caps it in
// any case.
constexpr std::size_t kSlotsPerThread = 2;
constexpr std::uint64_t kSmallWindowBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kWindowBytes = 96 * 1024 * 1024;
constexpr std::uint64_t kMaxSlots = 1024;
// Bands per thread, so that a thread whose band waits finds another.
constexpr std::size_t kBandsPerThread = 4;
// A band should hold at least this many of a frame's pixels on average, so
// that its per-frame work (disposal, palette) stays small beside its rows.
constexpr std::uint64_t kPixelsPerBand = 4 * 1024;
constexpr std::uint32_t kMinBandRows = 8;
// A frame is decoded in pieces when it takes at least kPiecesNs and fewer
// frames than threads are left to decode beside it, in pieces of at least
// kPieceBytes of LZW data (kFinestPieceBytes for Split::Finest), a few per
// thread.
constexpr double kPiecesNs = 4e6;
constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::size_t kFinestPieceBytes = 24;
constexpr std::size_t kPiecesPerThread = 4;
// How long a thread without work waits for some before it sleeps.
constexpr std::chrono::microseconds kSpin{200};
// A decoding task takes frames until it holds about this much work.
constexpr double kMinTaskNs = 50'000;
// Chunks of the threads' own readers: a frame's data is read once, so a
// small chunk wastes little when frames are small.
constexpr std::size_t kThreadReadChunk = 64 * 1024;

// One thread's time, roughly, per pixel composited and per byte of image
// data decoded (measured on 2 GHz cores), plus a fixed cost per frame.
constexpr double kNsPerPixel = 3.0;
constexpr double kNsPerDataByte = 2.0;
constexpr double kNsPerFrame = 1000.0;

// Bytes rounded up to whole cache lines, so that buffers laid one after
// another in one allocation share none.
std::size_t wholeLines(std::size_t bytes)
{
    return (bytes + 63) / 64 * 64;
}

std::uint64_t area(const Rect &r)
{
    return std::uint64_t(r.width) * r.height;
}

// The indices a frame decoded in pieces takes: every row when interlaced
// (rows below the canvas arrive among the others), else those down to the
// canvas's end. (Pieces are only for frames whole across.)
std::size_t indicesNeeded(const FrameInfo &f, const Rect &clipped)
{
    return std::size_t(f.width) * (f.interlaced ? f.height : clipped.height);
}

// Where a frame's data starts in the file: its local colour table, or its
// LZW code-size byte's successor.
std::uint64_t dataStart(const FrameInfo &f)
{
    return f.hasLocalColorTable ? f.localColorTableOffset : f.imageDataOffset;
}

// A frame's colour table and image data, read beforehand on the calling
// thread, as a source a decoding thread reads. Beyond the copy it reports
// the end of the data, or a read error where the real source gave one.
class FetchedSource final : public ByteSource {
public:
    explicit FetchedSource(std::uint64_t sourceSize)
        : size_(sourceSize)
    {
    }

    void use(const std::vector<std::uint8_t> &bytes, std::uint64_t start, bool failedAfter)
    {
        bytes_ = &bytes;
        start_ = start;
        failedAfter_ = failedAfter;
    }

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        if (bytes_ == nullptr || offset < start_)
            return -1;
        const std::uint64_t at = offset - start_;
        if (at >= bytes_->size())
            return failedAfter_ ? -1 : 0;
        const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_->size() - at);
        std::memcpy(out.data(), bytes_->data() + at, count);
        return static_cast<std::int64_t>(count);
    }
    std::uint64_t size() const override { return size_; }

private:
    const std::vector<std::uint8_t> *bytes_ = nullptr;
    std::uint64_t start_ = 0;
    bool failedAfter_ = false;
    std::uint64_t size_;
};

} // namespace

struct ParallelRenderer::Slot {
    // The frame whose indices the slot holds; set once they are complete.
    std::atomic<std::size_t> ready{kNone};
    std::uint8_t *indices = nullptr; // clipped rows of clipped width, in slotIndices_
    std::unique_ptr<std::uint16_t[]> rowPixels; // pixels decoded in each clipped row
    std::uint8_t table[Compositor::kPaletteSize * 3] = {};
    std::optional<WarningKind> damage;
    Coverage coverage;
    // Sources without concurrent reads: the frame's data, read beforehand.
    std::vector<std::uint8_t> raw;
    std::uint64_t rawStart = 0;
    bool rawFailed = false; // the source failed where raw ends (else the data ended)
    // A frame decoded in pieces: its sub-blocks joined, and the pieces.
    LargeBuffer joined;
    std::unique_ptr<LzwSplit> split;
    std::size_t piecesLeft = 0; // guarded by mutex_
    // Its sub-blocks joined by several threads, a stretch between two of the
    // scan's marks each: the stretches not yet joined, whether one was not
    // where the scan found it (guarded by mutex_), and what the last found.
    std::size_t joinsLeft = 0;
    bool joinFailed = false;
    std::vector<std::size_t> stretchEnds; // the marks (in marksOf()) where they end
    std::size_t joinedBytes = 0;
    DataStatus joinedStatus = DataStatus::Complete;
    // The frame's indices are the pieces' own, read where they are: every
    // row whole; `indices` and `rowPixels` are not read.
    bool inPlace = false;
};

struct ParallelRenderer::Band {
    BandCompositor compositor;
    std::atomic<std::size_t> next{0}; // written by its owner only
    std::unique_ptr<std::uint8_t[]> rowScratch; // a row read across two pieces
    bool owned = false; // guarded by mutex_
    bool finished = false; // guarded by mutex_
    Rect dirty; // the owner's
};

struct ParallelRenderer::Scratch {
    Scratch(ByteSource &source, bool concurrent, std::size_t subBlockChunk, std::size_t maxStop)
        : pixels(subBlockChunk, maxStop)
        , fetched(source.size())
        , reader(concurrent ? source : fetched, kThreadReadChunk)
    {
    }
    FramePixels pixels;
    FetchedSource fetched;
    BufferedReader reader; // over the source, or over what the calling thread fetched
};

ParallelRenderer::ParallelRenderer(ByteSource &source, const ScanResult &scan, ThreadPool &pool)
    : source_(source)
    , scan_(scan)
    , pool_(pool)
    , concurrentReads_(source.allowsConcurrentReads())
{
}

ParallelRenderer::~ParallelRenderer() = default;

double ParallelRenderer::estimatedNs(
    const ScanResult &scan, std::uint64_t sourceBytes, std::size_t first, std::size_t last)
{
    double ns = 0;
    const auto &frames = scan.frames;
    for (std::size_t i = first; i <= last && i < frames.size(); ++i) {
        const Rect clipped = Compositor::clip(frames[i], scan.canvasWidth, scan.canvasHeight);
        const std::uint64_t from = dataStart(frames[i]);
        const std::uint64_t to = i + 1 < frames.size() ? dataStart(frames[i + 1]) : sourceBytes;
        ns += kNsPerFrame + kNsPerPixel * double(area(clipped))
            + kNsPerDataByte * double(to > from ? to - from : 0);
    }
    return ns;
}

// The parallel decoder's part of the memory plan: what its buffers are and
// take within spareBytes.
struct ParallelRenderer::Sizes {
    std::size_t maxStop = 0;
    std::size_t indexBytes = 0; // the largest clipped frame
    std::size_t rows = 0; // the tallest clipped frame
    std::size_t widest = 0; // the widest clipped frame
    std::size_t chunk = 0; // a thread's sub-block chunk
    std::size_t slots = 0; // frames in flight; 0: none fits
    bool pieces = false; // big frames may be decoded in pieces
    std::uint64_t bytes = 0;
};

ParallelRenderer::Sizes ParallelRenderer::sizesFor(const ByteSource &source, const ScanResult &scan,
    unsigned threads, std::uint64_t spareBytes, bool smallestWindow)
{
    Sizes z;
    z.maxStop = FramePixels::maxStop(scan.frames);
    std::uint64_t dataBytes = 0; // the largest frame's data, for sources read beforehand
    for (std::size_t i = 0; i < scan.frames.size(); ++i) {
        const FrameInfo &f = scan.frames[i];
        const Rect clipped = Compositor::clip(f, scan.canvasWidth, scan.canvasHeight);
        z.indexBytes = std::max<std::size_t>(z.indexBytes, area(clipped));
        z.rows = std::max<std::size_t>(z.rows, clipped.height);
        z.widest = std::max<std::size_t>(z.widest, clipped.width);
        const std::uint64_t to
            = i + 1 < scan.frames.size() ? dataStart(scan.frames[i + 1]) : source.size();
        dataBytes = std::max(dataBytes, to > dataStart(f) ? to - dataStart(f) : 0);
    }
    const bool concurrent = source.allowsConcurrentReads();
    z.chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(SubBlockReader::kDefaultChunk, source.size()));
    const std::uint64_t perThread = FramePixels::memoryBytes(z.chunk, z.maxStop) + kThreadReadChunk;
    const std::uint64_t perSlot = z.indexBytes + LzwDecoder::kOutputSlack
        + z.rows * sizeof(std::uint16_t) + (concurrent ? 0 : dataBytes) + sizeof(Slot);
    const std::uint64_t fixed = perThread * threads + scan.savedRectBytes * 2;
    if (fixed >= spareBytes)
        return z;
    const std::uint64_t byCount = std::min<std::uint64_t>(
        std::max<std::uint64_t>(kSlotsPerThread * threads, kSmallWindowBytes / perSlot), kMaxSlots);
    const std::uint64_t wanted = smallestWindow
        ? threads + 1
        : std::max<std::uint64_t>(std::min(byCount, kWindowBytes / perSlot), threads + 1);
    z.slots = static_cast<std::size_t>(std::min(wanted, (spareBytes - fixed) / perSlot));
    // Frames decoded in pieces, at most one per thread at once, hold their
    // data joined and the pieces' indices besides their slot.
    const std::uint64_t perPieces = dataBytes + z.indexBytes
        + kPiecesPerThread * threads * (LzwDecoder::kOutputSlack + 4096)
        + kBandsPerThread * std::uint64_t(z.widest);
    z.pieces = spareBytes - fixed - z.slots * perSlot >= perPieces * threads;
    z.bytes = fixed + z.slots * perSlot + (z.pieces ? perPieces * threads : 0);
    return z;
}

std::unique_ptr<ParallelRenderer> ParallelRenderer::create(ByteSource &source,
    const ScanResult &scan, ThreadPool &pool, std::uint64_t spareBytes, bool smallestWindow)
{
    const unsigned threads = pool.threadCount();
    if (threads < 2 || scan.frames.empty())
        return nullptr;
    const Sizes z = sizesFor(source, scan, threads, spareBytes, smallestWindow);
    if (z.slots == 0)
        return nullptr;
    const std::size_t slots = z.slots;
    const bool concurrent = source.allowsConcurrentReads();
    try {
        std::unique_ptr<ParallelRenderer> renderer(new ParallelRenderer(source, scan, pool));
        renderer->slots_.reset(new Slot[slots]);
        renderer->slotCount_ = slots;
        // One buffer for all slots' indices, so that it can take huge pages.
        // (A frame decoded in pieces may have part of its stream decoded
        // again into its slot, which takes the decoder's slack.)
        const std::size_t stride = wholeLines(z.indexBytes + LzwDecoder::kOutputSlack);
        renderer->slotIndices_ = allocateLarge(stride * slots);
        for (std::size_t i = 0; i < slots; ++i)
            renderer->slots_[i].indices = renderer->slotIndices_.get() + stride * i;
        renderer->slotRows_ = z.rows;
        renderer->maxBands_ = kBandsPerThread * threads;
        renderer->bands_.reset(new Band[renderer->maxBands_]);
        for (unsigned t = 0; t < threads; ++t)
            renderer->scratch_.push_back(
                std::make_unique<Scratch>(source, concurrent, z.chunk, z.maxStop));
        if (!concurrent)
            renderer->fetchReader_ = std::make_unique<BufferedReader>(source);
        renderer->piecesAllowed_ = z.pieces;
        renderer->memoryBytes_ = z.bytes;
        if (z.pieces) {
            for (std::size_t b = 0; b < renderer->maxBands_; ++b)
                renderer->bands_[b].rowScratch.reset(
                    new std::uint8_t[std::max<std::size_t>(z.widest, 1)]);
        }
        return renderer;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void ParallelRenderer::forgetAhead()
{
    for (std::size_t i = 0; i < slotCount_; ++i)
        slots_[i].ready.store(kNone, std::memory_order_relaxed);
    schedule_.expectedFirst = kNone;
}

bool ParallelRenderer::prepareRun(
    std::size_t first, std::size_t last, std::size_t lookahead, Split split, Compositor &compositor)
{
    try {
        layBands(bandsFor(first, last, split));
        for (std::uint32_t b = 0; b < bandCount_; ++b)
            bands_[b].compositor.compositor().useRowWriterOf(compositor);
        if (!takeOverSaved(first, compositor))
            return false;
        // The single-threaded decoder's copy takes the last frame's back.
        // (Not needed when no frame follows the run.)
        const auto &frames = scan_.frames;
        bool handsBack = false;
        for (std::size_t i = first; i <= last && last + 1 < frames.size(); ++i)
            handsBack = handsBack || frames[i].disposal() == Disposal::RestorePrevious;
        if (handsBack && !compositor.reserveSaved(static_cast<std::size_t>(scan_.savedRectBytes)))
            return false;
        reserveRun(first, last, lookahead);
    } catch (const std::bad_alloc &) {
        return false;
    }
    startSchedule(first, last, split);
    return true;
}

// Bands: as many as the frames' size makes worth it.
std::uint32_t ParallelRenderer::bandsFor(std::size_t first, std::size_t last, Split split) const
{
    const std::uint32_t width = scan_.canvasWidth;
    const std::uint32_t height = scan_.canvasHeight;
    std::uint64_t pixels = 0;
    for (std::size_t i = first; i <= last; ++i)
        pixels += area(Compositor::clip(scan_.frames[i], width, height));
    const std::uint64_t perFrame = pixels / (last - first + 1);
    const std::uint64_t byWork = std::min<std::uint64_t>(
        perFrame / kPixelsPerBand, std::max<std::uint32_t>(1, height / kMinBandRows));
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(split == Split::Finest ? height : byWork, 1, maxBands_));
}

// Cuts the canvas into `bands` bands. Their copies for "restore previous"
// frames are reserved now, so that no copy needs memory while the threads
// run, in one buffer so that it can take huge pages.
void ParallelRenderer::layBands(std::uint32_t bands)
{
    if (bands != bandLayoutFor_) {
        const std::uint32_t width = scan_.canvasWidth;
        const std::uint32_t height = scan_.canvasHeight;
        bandLayoutFor_ = 0;
        std::vector<std::size_t> savedBytes(bands);
        std::size_t total = 0;
        for (std::uint32_t b = 0; b < bands; ++b) {
            BandCompositor &c = bands_[b].compositor;
            c.setBand(width, height, std::uint32_t(std::uint64_t(height) * b / bands),
                std::uint32_t(std::uint64_t(height) * (b + 1) / bands));
            for (const FrameInfo &f : scan_.frames) {
                if (f.disposal() == Disposal::RestorePrevious)
                    savedBytes[b] = std::max<std::size_t>(
                        savedBytes[b], area(c.inBand(Compositor::clip(f, width, height))) * 4);
            }
            c.setSavedLimit(savedBytes[b]);
            total += wholeLines(savedBytes[b]);
        }
        bandSaved_ = total ? allocateLarge(total) : LargeBuffer();
        std::size_t at = 0;
        for (std::uint32_t b = 0; b < bands; ++b) {
            bands_[b].compositor.compositor().useSavedBuffer(
                reinterpret_cast<std::byte *>(bandSaved_.get() + at), savedBytes[b]);
            at += wholeLines(savedBytes[b]);
        }
        bandLayoutFor_ = bands;
    }
    bandCount_ = bands;
}

// Gives each band its part of what a "restore previous" frame before the run
// saved. False when a band cannot hold it.
bool ParallelRenderer::takeOverSaved(std::size_t first, const Compositor &compositor)
{
    const bool restoring
        = first > 0 && scan_.frames[first - 1].disposal() == Disposal::RestorePrevious;
    const Rect saved = restoring ? compositor.savedRect() : Rect{};
    for (std::uint32_t b = 0; b < bandCount_; ++b) {
        Band &band = bands_[b];
        band.next.store(first, std::memory_order_relaxed);
        band.owned = false;
        band.finished = false;
        band.dirty = {};
        BandCompositor &c = band.compositor;
        const Rect part = c.inBand(saved);
        if (part.isEmpty()) {
            c.compositor().forgetSaved();
            continue;
        }
        const std::size_t rowBytes = std::size_t(saved.width) * 4;
        const std::byte *from
            = compositor.savedPixels() + std::size_t(part.top - saved.top) * rowBytes;
        const Rect local{part.left, part.top - c.top(), part.width, part.height};
        if (!c.compositor().setSaved(local, from, 0))
            return false;
    }
    return true;
}

// The index buffers of the slots this run can reach.
void ParallelRenderer::reserveRun(std::size_t first, std::size_t last, std::size_t lookahead)
{
    decodeLimit_ = std::min(last + std::min(lookahead, slotCount_ - 1), scan_.frames.size() - 1);
    const std::size_t reach = std::min(first + slotCount_, decodeLimit_ + 1);
    for (std::size_t i = first; i < reach; ++i) {
        Slot &slot = slots_[i % slotCount_];
        if (!slot.rowPixels)
            slot.rowPixels.reset(new std::uint16_t[std::max<std::size_t>(slotRows_, 1)]);
    }
}

// What was decoded ahead is kept when the run goes on from where the last
// one stopped.
void ParallelRenderer::startSchedule(std::size_t first, std::size_t last, Split split)
{
    if (first != schedule_.expectedFirst) {
        forgetAhead();
        schedule_.nextFetch = first;
        schedule_.nextDecode = first;
        schedule_.fetchedUpTo = first;
        schedule_.stopAt.store(kNone, std::memory_order_relaxed);
    }
    first_ = first;
    last_ = last;
    split_ = split;
    schedule_.bandsFinished = 0;
    schedule_.pieces.clear();
    schedule_.piecesHead = 0;
    schedule_.joins.clear();
    schedule_.joinsHead = 0;
    schedule_.windowBase.store(first, std::memory_order_relaxed);
}

ParallelOutcome ParallelRenderer::run(const CanvasView &canvas, std::size_t first, std::size_t last,
    std::size_t lookahead, Split split, Compositor &compositor)
{
    ParallelOutcome outcome;
    if (first > last || last >= scan_.frames.size()
        || !prepareRun(first, last, lookahead, split, compositor))
        return outcome;
    canvas_ = canvas;
    pool_.run([this](unsigned thread) { work(thread); });

    // Every band stopped after the same frame.
    const std::size_t reached = bands_[0].next.load(std::memory_order_relaxed) - 1;
    const Slot &slot = slots_[reached % slotCount_];
    const FrameInfo &f = scan_.frames[reached];
    BandCompositor::fillUndecodedRows(canvas, f, reached,
        Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight), slot.coverage);
    outcome.drawn = true;
    outcome.reached = reached;
    outcome.damage = slot.damage;
    outcome.coverage = slot.coverage;
    for (std::size_t b = 0; b < bandCount_; ++b)
        outcome.dirty = Compositor::unite(outcome.dirty, bands_[b].dirty);
    for (std::size_t i = first; i <= reached; ++i)
        outcome.dirty = Compositor::unite(outcome.dirty,
            Compositor::clip(scan_.frames[i], scan_.canvasWidth, scan_.canvasHeight));
    handBack(reached, slot.damage.has_value(), compositor);
    schedule_.expectedFirst = slot.damage ? kNone : reached + 1;
    // Frames decoded in pieces are all drawn by now (pieces are only for
    // frames a run draws): their data is not kept.
    for (std::size_t i = 0; i < slotCount_; ++i) {
        slots_[i].split.reset();
        slots_[i].joined.reset();
        slots_[i].inPlace = false;
    }
    return outcome;
}

// Gives the single-threaded decoder's compositor what the bands copied for
// frame `reached` when it restores the previous canvas and a frame follows.
void ParallelRenderer::handBack(std::size_t reached, bool damaged, Compositor &compositor)
{
    const FrameInfo &f = scan_.frames[reached];
    compositor.canvasChanged();
    if (f.disposal() != Disposal::RestorePrevious || damaged || reached + 1 >= scan_.frames.size())
        return;
    const Rect rect = Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight);
    const std::size_t rowBytes = std::size_t(rect.width) * 4;
    // Reserved in prepareRun().
    std::byte *saved = compositor.keepSaved(rect);
    for (std::size_t b = 0; b < bandCount_; ++b) {
        const BandCompositor &c = bands_[b].compositor;
        const Rect part = c.inBand(rect);
        if (!part.isEmpty())
            std::memcpy(saved + std::size_t(part.top - rect.top) * rowBytes,
                c.compositor().savedPixels(), rowBytes * part.height);
    }
}

std::size_t ParallelRenderer::windowBase() const
{
    std::size_t base = kNone;
    for (std::size_t b = 0; b < bandCount_; ++b)
        base = std::min(base, bands_[b].next.load(std::memory_order_seq_cst));
    return base;
}

bool ParallelRenderer::canFetch() const
{
    return !concurrentReads_ && schedule_.nextFetch <= decodeLimit_
        && schedule_.nextFetch <= schedule_.stopAt.load(std::memory_order_relaxed)
        && schedule_.nextFetch < windowBase() + slotCount_;
}

bool ParallelRenderer::canDecode() const
{
    return schedule_.nextDecode <= decodeLimit_
        && schedule_.nextDecode <= schedule_.stopAt.load(std::memory_order_relaxed)
        && schedule_.nextDecode < windowBase() + slotCount_
        && (concurrentReads_ || schedule_.nextDecode < schedule_.fetchedUpTo);
}

bool ParallelRenderer::nextFrameReady(const Band &band) const
{
    const std::size_t next = band.next.load(std::memory_order_relaxed);
    return next <= last_ && slots_[next % slotCount_].ready.load(std::memory_order_acquire) == next;
}

// The ready band furthest behind, so that the window moves on.
ParallelRenderer::Band *ParallelRenderer::claimBand()
{
    Band *best = nullptr;
    for (std::size_t b = 0; b < bandCount_; ++b) {
        Band &band = bands_[b];
        if (!band.owned && !band.finished && nextFrameReady(band)
            && (!best
                || band.next.load(std::memory_order_relaxed)
                    < best->next.load(std::memory_order_relaxed)))
            best = &band;
    }
    return best;
}

// Each thread takes task after task until the run is over. Tasks are chosen
// and taken with mutex_ held and run without it; a task's handler is called
// and returns with mutex_ held.
void ParallelRenderer::work(unsigned thread)
{
    Scratch &scratch = *scratch_[thread];
    std::unique_lock lock(mutex_);
    for (;;) {
        Task task = pickTask(thread);
        take(task);
        switch (task.kind) {
        case Task::Kind::Done:
            return;
        case Task::Kind::Fetch:
            runFetch(task.frame, lock);
            break;
        case Task::Kind::Band:
            runBand(*task.band, thread, lock);
            break;
        case Task::Kind::Join:
            runJoin(task.frame, task.part, scratch, lock);
            break;
        case Task::Kind::Piece:
            runPiece(task.frame, task.part, scratch, lock);
            break;
        case Task::Kind::Plan:
            runPlan(task.frame, scratch, lock);
            break;
        case Task::Kind::Frames:
            runFrames(task.frame, task.part, scratch, lock);
            break;
        case Task::Kind::Wait:
            waitForChange(thread, lock);
            break;
        }
    }
}

// The task a thread would do next (mutex_ held; nothing is taken): reads
// first, so that the other threads have frames to decode; then bands, so
// that the window moves on; then what frames decoded in pieces left to do,
// so that they are ready soon; then the next frames.
ParallelRenderer::Task ParallelRenderer::pickTask(unsigned thread)
{
    Task task;
    if (schedule_.bandsFinished == bandCount_)
        task.kind = Task::Kind::Done;
    else if (thread == 0 && canFetch())
        task.kind = Task::Kind::Fetch;
    else if ((task.band = claimBand()))
        task.kind = Task::Kind::Band;
    else if (schedule_.joinsHead < schedule_.joins.size())
        task.kind = Task::Kind::Join;
    else if (schedule_.piecesHead < schedule_.pieces.size())
        task.kind = Task::Kind::Piece;
    else if (canDecode())
        task.kind = worthPieces(schedule_.nextDecode) ? Task::Kind::Plan : Task::Kind::Frames;
    return task;
}

// Takes the task pickTask() chose (mutex_ held).
void ParallelRenderer::take(Task &task)
{
    switch (task.kind) {
    case Task::Kind::Fetch:
        task.frame = schedule_.nextFetch++;
        break;
    case Task::Kind::Band:
        task.band->owned = true;
        break;
    case Task::Kind::Join:
        std::tie(task.frame, task.part) = schedule_.joins[schedule_.joinsHead++];
        break;
    case Task::Kind::Piece:
        std::tie(task.frame, task.part) = schedule_.pieces[schedule_.piecesHead++];
        break;
    case Task::Kind::Plan:
        task.frame = schedule_.nextDecode++;
        break;
    case Task::Kind::Frames: {
        // Small frames are taken several at a time, so that each task pays
        // for its trip through the lock.
        task.frame = schedule_.nextDecode;
        double work = 0;
        do {
            work += estimatedNs(scan_, source_.size(), schedule_.nextDecode, schedule_.nextDecode);
            ++schedule_.nextDecode;
        } while (work < kMinTaskNs && canDecode() && !worthPieces(schedule_.nextDecode));
        task.part = schedule_.nextDecode;
        break;
    }
    case Task::Kind::Done:
    case Task::Kind::Wait:
        break;
    }
}

// The calling thread reads ahead for sources that allow no other.
void ParallelRenderer::runFetch(std::size_t index, std::unique_lock<std::mutex> &lock)
{
    const FrameInfo &f = scan_.frames[index];
    if (FramePixels::drawsPixels(f, Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight))) {
        lock.unlock();
        fetch(index);
        lock.lock();
    }
    schedule_.fetchedUpTo = schedule_.nextFetch;
    announce();
}

void ParallelRenderer::runBand(Band &band, unsigned thread, std::unique_lock<std::mutex> &lock)
{
    bool finished = false;
    for (;;) {
        lock.unlock();
        finished = advance(band, thread);
        lock.lock();
        // Its next frame may have become ready meanwhile.
        if (finished || !nextFrameReady(band) || (thread == 0 && canFetch()))
            break;
    }
    band.owned = false;
    if (finished) {
        band.finished = true;
        if (++schedule_.bandsFinished == bandCount_)
            announce();
    }
}

void ParallelRenderer::runJoin(
    std::size_t index, std::size_t stretch, Scratch &scratch, std::unique_lock<std::mutex> &lock)
{
    Slot &slot = slots_[index % slotCount_];
    lock.unlock();
    const bool joined = joinStretch(index, stretch, scratch);
    lock.lock();
    slot.joinFailed = slot.joinFailed || !joined;
    if (--slot.joinsLeft != 0)
        return;
    const bool failed = slot.joinFailed;
    lock.unlock();
    const Plan plan = cutPieces(index, scratch, !failed);
    lock.lock();
    queuePlan(index, plan, lock);
}

void ParallelRenderer::runPiece(
    std::size_t index, std::size_t piece, Scratch &scratch, std::unique_lock<std::mutex> &lock)
{
    Slot &slot = slots_[index % slotCount_];
    lock.unlock();
    slot.split->decodePiece(piece, scratch.pixels.lzw());
    lock.lock();
    if (--slot.piecesLeft != 0)
        return;
    lock.unlock();
    joinPieces(index, scratch);
    lock.lock();
    publish(index, lock);
}

void ParallelRenderer::runPlan(
    std::size_t index, Scratch &scratch, std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    const Plan plan = planPieces(index, scratch);
    lock.lock();
    queuePlan(index, plan, lock);
}

void ParallelRenderer::runFrames(
    std::size_t from, std::size_t to, Scratch &scratch, std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    std::size_t last = from;
    for (std::size_t index = from; index < to; ++index) {
        last = index;
        Slot &slot = slots_[index % slotCount_];
        const FrameInfo &f = scan_.frames[index];
        if (FramePixels::drawsPixels(
                f, Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight))) {
            decode(index, scratch);
        } else {
            slot.damage.reset();
            slot.coverage = {};
        }
        if (slot.damage)
            break; // no frame after it is shown
        if (index + 1 < to)
            slot.ready.store(index, std::memory_order_release);
    }
    lock.lock();
    publish(last, lock);
}

// Nothing to do: waits, after telling the bands that someone waits for the
// window to move, and looking once more.
void ParallelRenderer::waitForChange(unsigned thread, std::unique_lock<std::mutex> &lock)
{
    schedule_.waiting.fetch_add(1, std::memory_order_seq_cst);
    if (pickTask(thread).kind == Task::Kind::Wait) {
        const std::uint64_t seen = schedule_.changes.load(std::memory_order_relaxed);
        lock.unlock();
        spinBriefly(seen);
        lock.lock();
        changed_.wait(
            lock, [&] { return schedule_.changes.load(std::memory_order_relaxed) != seen; });
    }
    schedule_.waiting.fetch_sub(1, std::memory_order_seq_cst);
}

void ParallelRenderer::announce()
{
    schedule_.changes.fetch_add(1, std::memory_order_release);
    changed_.notify_all();
}

// Waits a little for announce() before a thread goes to sleep: a thread put
// to sleep and woken costs tens of microseconds, and far more on a virtual
// machine, whose host takes back the CPUs its guest leaves idle. The waits
// inside a run are mostly that short. It yields now and then, so that on a
// machine with more threads than CPUs it does not hold up those that work.
void ParallelRenderer::spinBriefly(std::uint64_t seen) const
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
        for (int i = 0; i < 64; ++i) {
            if (schedule_.changes.load(std::memory_order_acquire) != seen)
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
}

// Composites the band's frames while their indices are ready. Returns true
// when the band is done for this run.
bool ParallelRenderer::advance(Band &band, unsigned thread)
{
    for (;;) {
        const std::size_t index = band.next.load(std::memory_order_relaxed);
        if (index > last_)
            return true;
        const Slot &slot = slots_[index % slotCount_];
        if (slot.ready.load(std::memory_order_acquire) != index)
            return false;
        applyFrame(band, index, slot);
        // Read before the slot is given up: once next moves on, a decoding
        // thread may refill it.
        const bool damaged = slot.damage.has_value();
        band.next.store(index + 1, std::memory_order_seq_cst);
        if (damaged)
            return true; // the animation ends with this frame
        // Threads that wait for room in the window are woken when an eighth of
        // it has come free, not at every frame: for small frames that would
        // wake them thousands of times to take one frame each. (A band that
        // runs out of frames hands its thread to them anyway.)
        if (schedule_.waiting.load(std::memory_order_seq_cst) != 0) {
            const std::size_t base = windowBase();
            if (base >= schedule_.windowBase.load(std::memory_order_relaxed)
                    + std::max<std::size_t>(1, slotCount_ / 8)) {
                const std::lock_guard lock(mutex_);
                schedule_.windowBase.store(base, std::memory_order_relaxed);
                announce();
            }
        }
        // The calling thread leaves its band when there is data to read
        // (canFetch() reads only what this thread writes, or atomics).
        if (thread == 0 && canFetch())
            return false;
    }
}

void ParallelRenderer::applyFrame(Band &band, std::size_t index, const Slot &slot)
{
    const FrameInfo &f = scan_.frames[index];
    BandCompositor &c = band.compositor;
    // The copies were reserved in prepareRun(), so begin() cannot fail.
    const std::optional<Rect> changed = c.begin(canvas_, scan_.frames, index);
    assert(changed);
    band.dirty = Compositor::unite(band.dirty, changed.value_or(Rect{}));

    const Rect clipped = Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight);
    const Rect rows = c.inBand(clipped);
    if (!rows.isEmpty() && FramePixels::drawsPixels(f, clipped)) {
        if (f.hasLocalColorTable)
            c.usePalette(f, index, slot.table, f.localColorTableEntries, canvas_.order);
        else
            c.usePalette(f, index, scan_.globalColorTable.data(), scan_.globalColorTableEntries,
                canvas_.order);
        if (slot.inPlace) {
            for (std::uint32_t y = rows.top; y < rows.top + rows.height; ++y) {
                const std::uint32_t row = y - clipped.top;
                const std::size_t arrival
                    = f.interlaced ? RowSequence::arrivalOf(row, f.height) : row;
                c.writeRow(canvas_, y, clipped.left,
                    slot.split->indicesAt(
                        arrival * clipped.width, clipped.width, band.rowScratch.get()),
                    clipped.width);
            }
        } else {
            const std::uint8_t *indices = slot.indices;
            for (std::uint32_t y = rows.top; y < rows.top + rows.height; ++y) {
                const std::size_t row = y - clipped.top;
                if (const std::uint16_t count = slot.rowPixels[row])
                    c.writeRow(canvas_, y, clipped.left, indices + row * clipped.width, count);
            }
        }
    }
    c.finish(canvas_, f, index, clipped, slot.coverage);
}

// Copies the frame's colour table and data sub-blocks, as they are in the
// file, for a thread that may not read the source itself.
void ParallelRenderer::fetch(std::size_t index)
{
    const FrameInfo &f = scan_.frames[index];
    Slot &slot = slots_[index % slotCount_];
    BufferedReader &in = *fetchReader_;
    slot.rawStart = dataStart(f);
    slot.rawFailed = false;
    slot.raw.clear();
    in.reload(slot.rawStart);
    try {
        auto copy = [&](std::size_t count) {
            const std::size_t at = slot.raw.size();
            slot.raw.resize(at + count);
            const std::size_t got = in.readUpTo(slot.raw.data() + at, count);
            slot.raw.resize(at + got);
            return got == count;
        };
        if (slot.rawStart < f.imageDataOffset && !copy(f.imageDataOffset - slot.rawStart)) {
            slot.rawFailed = in.status() == DataStatus::ReadFailed;
            return;
        }
        // The sub-blocks as they are, lengths and terminator with them.
        const WalkEnd end = walkSubBlocks(in, [&](std::uint8_t length) {
            slot.raw.push_back(length);
            return copy(length);
        });
        if (end == WalkEnd::Terminator)
            slot.raw.push_back(0);
        slot.rawFailed = in.status() == DataStatus::ReadFailed;
    } catch (const std::bad_alloc &) {
        // What was copied is decoded; then the frame ends as if the read failed.
        slot.rawFailed = true;
    }
}

// Marks frame index ready (the last of a task: those before it are already),
// notes its damage and wakes the threads that wait.
void ParallelRenderer::publish(std::size_t index, std::unique_lock<std::mutex> &lock)
{
    (void)lock; // held
    Slot &slot = slots_[index % slotCount_];
    if (slot.damage)
        schedule_.stopAt.store(std::min(schedule_.stopAt.load(std::memory_order_relaxed), index),
            std::memory_order_relaxed);
    slot.ready.store(index, std::memory_order_release);
    announce();
}

// The thread's reader, for frame index's data.
BufferedReader &ParallelRenderer::readerFor(std::size_t index, const Slot &slot, Scratch &scratch)
{
    BufferedReader &in = scratch.reader;
    if (!concurrentReads_) {
        // Another frame's copy: what the reader holds is not this one's.
        scratch.fetched.use(slot.raw, slot.rawStart, slot.rawFailed);
        in.reload(dataStart(scan_.frames[index]));
    }
    return in;
}

// Readies the slot for frame index and reads the frame's colour table. Returns
// the reader positioned for its data, or nullptr when the table could not be
// read (the slot then holds that damage).
BufferedReader *ParallelRenderer::openFrame(std::size_t index, Slot &slot, Scratch &scratch)
{
    const FrameInfo &f = scan_.frames[index];
    const Rect clipped = Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight);
    slot.damage.reset();
    slot.coverage = {};
    std::fill_n(slot.rowPixels.get(), clipped.height, std::uint16_t{0});
    slot.split.reset();
    slot.joined.reset();
    slot.inPlace = false;

    BufferedReader &in = readerFor(index, slot, scratch);
    if (f.hasLocalColorTable) {
        slot.damage = FramePixels::readColorTable(in, f, slot.table);
        if (slot.damage)
            return nullptr;
    }
    return &in;
}

// What the rows of a frame go through into its slot.
struct RowsIntoSlot {
    std::uint8_t *indices;
    std::uint16_t *counts;
    std::size_t stride;
    std::uint32_t top;
    void operator()(std::uint32_t y, const std::uint8_t *row, std::size_t count) const
    {
        std::uint8_t *to = indices + std::size_t(y - top) * stride;
        if (row != to) // decoded in place otherwise
            std::memcpy(to, row, count);
        counts[y - top] = static_cast<std::uint16_t>(count);
    }
};

void ParallelRenderer::decode(std::size_t index, Scratch &scratch)
{
    const FrameInfo &f = scan_.frames[index];
    Slot &slot = slots_[index % slotCount_];
    BufferedReader *in = openFrame(index, slot, scratch);
    if (!in)
        return;
    const Rect clipped = Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight);
    // Rows that lie in the slot as they arrive are decoded straight into it.
    const bool direct = !f.interlaced && clipped.width == f.width && clipped.height > 0;
    slot.damage = scratch.pixels.decode(*in, f, scan_.canvasHeight, clipped.width,
        RowsIntoSlot{slot.indices, slot.rowPixels.get(), clipped.width, clipped.top},
        &slot.coverage, direct ? slot.indices : nullptr);
}

// The bytes from a frame's data to the next frame's: at least what its
// sub-blocks hold.
std::uint64_t ParallelRenderer::dataSpan(std::size_t index) const
{
    const auto &frames = scan_.frames;
    const std::uint64_t from = dataStart(frames[index]);
    const std::uint64_t to
        = index + 1 < frames.size() ? dataStart(frames[index + 1]) : source_.size();
    return to > from ? to - from : 0;
}

// A frame is decoded in pieces when it is big and fewer frames than threads
// are left beside it (frame after frame would leave threads idle), when it is
// drawn in this run, and when it lies on the canvas whole across (and down,
// if interlaced), so that its pieces hold no more indices than its slot.
bool ParallelRenderer::worthPieces(std::size_t index) const
{
    // Only frames this run draws: a run ends when its bands do, and must not
    // leave pieces behind.
    if (!piecesAllowed_ || index > last_)
        return false;
    const FrameInfo &f = scan_.frames[index];
    if (std::uint32_t(f.left) + f.width > scan_.canvasWidth || f.width == 0 || f.height == 0
        || f.pixelDataMissing
        || (f.interlaced && std::uint32_t(f.top) + f.height > scan_.canvasHeight)
        || f.top >= scan_.canvasHeight)
        return false;
    const std::uint64_t data = dataSpan(index);
    if (split_ == Split::Finest)
        return data >= 2 * kFinestPieceBytes;
    return data >= 2 * kPieceBytes && decodeLimit_ - index + 1 < scratch_.size()
        && estimatedNs(scan_, source_.size(), index, index) >= kPiecesNs;
}

// The scan's marks in frame index's data.
std::span<const ScanResult::DataMark> ParallelRenderer::marksOf(std::size_t index) const
{
    const auto &marks = scan_.dataMarks;
    const auto byFrame
        = [](const ScanResult::DataMark &m, std::size_t frame) { return m.frame < frame; };
    const auto first = std::lower_bound(marks.begin(), marks.end(), index, byFrame);
    const auto last = std::lower_bound(first, marks.end(), index + 1, byFrame);
    return {first, last};
}

// Reads the frame's colour table and readies its data for cutting into
// pieces: joined here or, when it holds several huge pages' worth
// (Plan::Joining), by several threads, a stretch of about a huge page each,
// from one of the scan's marks to another: threads that write the same
// fresh huge page wait for the one that maps it. Plan::Whole: the frame was
// decoded whole instead (see cutPieces()), or its colour table could not be
// read; its slot is then complete.
ParallelRenderer::Plan ParallelRenderer::planPieces(std::size_t index, Scratch &scratch)
{
    Slot &slot = slots_[index % slotCount_];
    if (!openFrame(index, slot, scratch))
        return Plan::Whole;
    const auto marks = marksOf(index);
    try {
        slot.stretchEnds.clear();
        std::uint64_t next = kHugePageBytes;
        for (std::size_t m = 0; m < marks.size(); ++m) {
            if (marks[m].joined >= next) {
                slot.stretchEnds.push_back(m);
                next = (marks[m].joined / kHugePageBytes + 1) * kHugePageBytes;
            }
        }
        if (slot.stretchEnds.empty())
            return cutPieces(index, scratch, false);
        slot.joined
            = allocateLarge(static_cast<std::size_t>(dataSpan(index)) + SubBlockReader::kPadding);
    } catch (const std::bad_alloc &) {
        decode(index, scratch);
        return Plan::Whole;
    }
    slot.joinsLeft = slot.stretchEnds.size() + 1;
    slot.joinFailed = false;
    return Plan::Joining;
}

// Joins stretch `stretch` of frame index's sub-blocks into its slot: from
// the mark where the one before it ended (or the data's start) to its own
// end (or the terminator). False when they are not where the scan found
// them (the file changed since).
bool ParallelRenderer::joinStretch(std::size_t index, std::size_t stretch, Scratch &scratch)
{
    Slot &slot = slots_[index % slotCount_];
    const auto marks = marksOf(index);
    const auto &ends = slot.stretchEnds;
    BufferedReader &in = readerFor(index, slot, scratch);
    const std::uint64_t from
        = stretch == 0 ? scan_.frames[index].imageDataOffset : marks[ends[stretch - 1]].offset;
    const std::size_t at
        = stretch == 0 ? 0 : static_cast<std::size_t>(marks[ends[stretch - 1]].joined);
    if (stretch < ends.size())
        return SubBlockReader::copyBetween(in, from, marks[ends[stretch]].offset,
            slot.joined.get() + at, static_cast<std::size_t>(marks[ends[stretch]].joined) - at);
    const std::size_t capacity = static_cast<std::size_t>(dataSpan(index));
    bool fits = at <= capacity;
    std::size_t bytes = 0;
    if (fits)
        slot.joinedStatus = SubBlockReader::copyToEnd(
            in, from, slot.joined.get() + at, capacity - at, &bytes, &fits);
    slot.joinedBytes = at + bytes;
    return fits;
}

// Cuts the frame's joined data into pieces, joining it here first unless
// `joined` (then its stretches are all in the slot). Plan::Whole when the
// frame was decoded whole instead (too little data to cut, or no memory).
ParallelRenderer::Plan ParallelRenderer::cutPieces(std::size_t index, Scratch &scratch, bool joined)
{
    const FrameInfo &f = scan_.frames[index];
    Slot &slot = slots_[index % slotCount_];
    const Rect clipped = Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight);
    const std::size_t needed = indicesNeeded(f, clipped);
    try {
        std::size_t bytes = 0;
        DataStatus state = DataStatus::Complete;
        if (joined) {
            bytes = slot.joinedBytes;
            state = slot.joinedStatus;
            std::memset(slot.joined.get() + bytes, 0, SubBlockReader::kPadding);
        } else {
            BufferedReader &in = readerFor(index, slot, scratch);
            state = SubBlockReader::readAll(in, f.imageDataOffset,
                static_cast<std::size_t>(dataSpan(index)), slot.joined, &bytes);
        }
        slot.split = std::make_unique<LzwSplit>(slot.joined.get(), bytes, state, f.lzwMinCodeSize,
            needed, kPiecesPerThread * scratch_.size(),
            split_ == Split::Finest ? kFinestPieceBytes : kPieceBytes);
    } catch (const std::bad_alloc &) {
        slot.split.reset();
        slot.joined.reset();
        decode(index, scratch);
        return Plan::Whole;
    }
    if (slot.split->pieceCount() > 1)
        return Plan::Pieces;
    slot.split->decodePiece(0, scratch.pixels.lzw());
    joinPieces(index, scratch);
    return Plan::Whole;
}

// Hands out what planPieces() or cutPieces() left to do.
void ParallelRenderer::queuePlan(std::size_t index, Plan plan, std::unique_lock<std::mutex> &lock)
{
    Slot &slot = slots_[index % slotCount_];
    switch (plan) {
    case Plan::Whole:
        publish(index, lock);
        return;
    case Plan::Joining:
        for (std::size_t stretch = 0; stretch < slot.joinsLeft; ++stretch)
            schedule_.joins.emplace_back(index, stretch);
        break;
    case Plan::Pieces:
        slot.piecesLeft = slot.split->pieceCount();
        for (std::size_t piece = 0; piece < slot.piecesLeft; ++piece)
            schedule_.pieces.emplace_back(index, piece);
        break;
    }
    announce();
}

// Runs the frame's pieces, in order, through the same row rules as a frame
// decoded whole.
void ParallelRenderer::joinPieces(std::size_t index, Scratch &scratch)
{
    const FrameInfo &f = scan_.frames[index];
    Slot &slot = slots_[index % slotCount_];
    const Rect clipped = Compositor::clip(f, scan_.canvasWidth, scan_.canvasHeight);
    if (slot.split->joinsInPlace(indicesNeeded(f, clipped), scratch.pixels.lzw(), slot.indices)) {
        // Every row whole, as the row rules would have it; the bands read
        // the pieces' indices where they are (or where a failed guess's were
        // decoded again), and nothing is copied here.
        slot.coverage = {clipped.height, 0};
        slot.damage.reset();
        slot.inPlace = true;
        return;
    }
    LzwSplit::Reader reader = slot.split->reader(scratch.pixels.lzw());
    slot.damage = scratch.pixels.rows(reader, f, scan_.canvasHeight, clipped.width,
        RowsIntoSlot{slot.indices, slot.rowPixels.get(), clipped.width, clipped.top},
        &slot.coverage);
    // Big frames are few: their data is not kept for the next frame in the slot.
    slot.split.reset();
    slot.joined.reset();
}

} // namespace quorvel::core
