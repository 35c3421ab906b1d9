// SPDX-License-Identifier: MIT
#include "engine/gif/gifdecoder.h"

#include "engine/compositing/bandcompositor.h"
#include "engine/compositing/compositor.h"
#include "engine/compositing/framepixels.h"
#include "engine/gif/gifscanner.h"
#include "engine/io/bufferedreader.h"
#include "engine/io/subblockreader.h"
#include "engine/lzw/lzwdecoder.h"
#include "engine/parallel/parallelrenderer.h"
#include "engine/parallel/threadpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <utility>

namespace quorvel::core {

std::uint32_t FrameInfo::effectiveDelayMs() const
{
    return delayCs <= 1 ? 100u : delayCs * 10u;
}

std::uint32_t totalPlays(std::optional<std::uint16_t> storedLoopCount)
{
    if (!storedLoopCount)
        return 1;
    return *storedLoopCount == 0 ? 0u : *storedLoopCount + 1u;
}

namespace {

using Clock = std::chrono::steady_clock;

// Work that stays on one thread, in nanoseconds of one CPU measured here (see
// costScale()): a whole call under kMinThreadedNs; frames under kMinThreadedNsPerFrame on average,
// whose bookkeeping on several threads would cost more than they take; or, for a decodeNext() call,
// a frame under kMinThreadedFrameNs, which alone must pay for waking the pool.
constexpr double kMinThreadedNs = 10e6;
constexpr double kMinThreadedNsPerFrame = 20e3;
constexpr double kMinThreadedFrameNs = 0.5e6;

// The calling thread's CPU time: what work cost, however long other programs
// kept the thread from a CPU (the wall clock where there is no such clock).
double threadCpuNs()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
#endif
    return std::chrono::duration<double, std::nano>(Clock::now().time_since_epoch()).count();
}

// Work on this thread since start(), on the wall clock and on the CPU.
class Stopwatch {
public:
    void start()
    {
        wall_ = Clock::now();
        cpu_ = threadCpuNs();
        running_ = true;
    }
    bool running() const { return running_; }
    double wallNs() const
    {
        return std::chrono::duration<double, std::nano>(Clock::now() - wall_).count();
    }
    double cpuNs() const { return threadCpuNs() - cpu_; }

private:
    Clock::time_point wall_;
    double cpu_ = 0;
    bool running_ = false;
};

// How long frames take on one CPU here, against what
// ParallelRenderer::estimatedNs() guesses for them: the guess times this
// scale is the measured cost. CPU time, not wall time, so that a busy
// machine does not make short work look long. Each decoder with a pool times
// the frames it decodes on the calling thread; until it has timed
// kOwnScaleNs of work it takes the process-wide scale, which every such
// decoder's frames move, and with neither it has no scale yet and times its
// first frame.
constexpr double kOwnScaleNs = 2e6;
// One-thread runs of at least this much CPU time are kept as a file's cost.
constexpr double kFileTimingNs = 0.5e6;
constexpr double kMinScale = 1.0 / 16;
constexpr double kMaxScale = 16;
std::atomic<double> processScale{0}; // 0: nothing timed yet

double clampedScale(double measuredNs, double estimatedNs)
{
    return std::clamp(measuredNs / estimatedNs, kMinScale, kMaxScale);
}

// Whether the pool pays is measured, not guessed. For each file, the CPU
// time its work takes on one thread per guessed nanosecond (which other
// programs' load hardly changes), and for each file, pool size and size of
// work (guessed nanoseconds, in half octaves), the wall time calls took on
// the pool. The gain is the first over the second: what one thread would
// take with a CPU of its own over what the pool takes under the load there
// is, so that threads that do not get a CPU (the machine busy with other
// work) keep the work on one thread. A few recent timings are kept, their
// median decides (the smaller while fewer than kKept), so that one call held
// up by the system does not. Off the pool, it is taken when the gain was at least
// kEnterGain; on it, it is left when under kMinPoolGain. Off it, the pool is
// tried again after kRetryCalls calls or kRetryAfter, both doubled for every
// try in a row that did not pay (up to kMaxRetryDoubling times). On it with a
// gain under kSureGain, one thread is timed again once its timings are older
// than kStale. Pool timings older than kStale are dropped before a new one
// is kept (the load has changed since).
constexpr double kEnterGain = 1.2;
constexpr double kMinPoolGain = 1.0;
constexpr double kSureGain = 1.5;
constexpr unsigned kRetryCalls = 16;
constexpr auto kRetryAfter = std::chrono::milliseconds(250);
constexpr unsigned kMaxRetryDoubling = 4;
constexpr auto kStale = std::chrono::seconds(1);

// The last few timings of one kind, in ns per guessed ns.
class RecentRates {
public:
    static constexpr std::size_t kKept = 3;
    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }
    bool staleAt(Clock::time_point now) const { return empty() || now - newest_ > kStale; }
    Clock::time_point newest() const { return newest_; }
    void add(double rate, Clock::time_point now, bool dropsStale)
    {
        if (dropsStale && staleAt(now))
            count_ = next_ = 0;
        rates_[next_] = rate;
        next_ = (next_ + 1) % kKept;
        count_ = std::min(count_ + 1, kKept);
        newest_ = now;
    }
    // The median of kKept, the smallest of fewer; 0 when empty.
    double typical() const
    {
        static_assert(kKept == 3);
        const double a = rates_[0], b = rates_[1], c = rates_[2];
        switch (count_) {
        case 0:
            return 0;
        case 1:
            return a;
        case 2:
            return std::min(a, b);
        default:
            return std::max(std::min(a, b), std::min(std::max(a, b), c));
        }
    }

private:
    double rates_[kKept] = {};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    Clock::time_point newest_;
};

struct FileCost {
    std::uint64_t key = 0; // the file's; 0: free
    RecentRates cpu; // one thread's CPU ns per guessed ns
};

struct PoolRecord {
    std::uint64_t key = 0; // 0: free
    RecentRates pooled; // the pool's wall ns per guessed ns
    bool settled = false; // past the first two calls, which take the pool
    bool onPool = false; // what the last choice past them was
    unsigned keptOff = 0; // calls kept on one thread since the pool was last tried
    unsigned misses = 0; // tries of the pool in a row that did not pay
};
constexpr std::size_t kRecords = 256;
std::mutex recordsMutex;
PoolRecord poolRecords[kRecords];
FileCost fileCosts[kRecords];

// The entry for key, taken over when another key held its place.
template <typename Entry, std::size_t N> Entry &entryFor(Entry (&table)[N], std::uint64_t key)
{
    Entry &e = table[key % N];
    if (e.key != key)
        e = Entry{key};
    return e;
}

std::uint64_t mixed(std::uint64_t hash, std::uint64_t value)
{
    hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    return hash;
}

// Tells one file from another for its PoolRecords (a file opened again,
// or by another decoder, finds what the pool gave it).
std::uint64_t fingerprint(const ScanResult &scan, std::uint64_t sourceBytes)
{
    std::uint64_t key = mixed(sourceBytes, scan.canvasWidth);
    key = mixed(key, scan.canvasHeight);
    key = mixed(key, scan.frames.size());
    if (!scan.frames.empty()) {
        key = mixed(key, scan.frames.front().imageDataOffset);
        key = mixed(key, scan.frames.back().imageDataOffset);
    }
    return key;
}

// What the decoder's row buffer may take before the frames are known.
constexpr std::size_t kMaxRowBuffer = FramePixels::kMaxStop + LzwDecoder::kOutputSlack;

// The copy for "restore previous" frames that a decoder keeps from one
// animation for the next (reopen()): larger ones are freed.
constexpr std::size_t kKeptSavedBytes = 256 * 1024;

// The LZW table and buffers are used only within one frame's decode() call,
// so one set per thread serves every decoder on it instead of one a decoder
// (a small animation's largest cost besides its canvas). It grows to the
// largest asked for on the thread; nullptr when that cannot be had.
FramePixels *threadPixels(std::size_t subBlockChunk, std::size_t maxStop)
{
    thread_local std::unique_ptr<FramePixels> pixels;
    thread_local std::size_t chunk = 0;
    thread_local std::size_t stop = 0;
    if (!pixels || chunk < subBlockChunk || stop < maxStop) {
        pixels.reset();
        try {
            pixels = std::make_unique<FramePixels>(
                std::max(chunk, subBlockChunk), std::max(stop, maxStop));
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        chunk = std::max(chunk, subBlockChunk);
        stop = std::max(stop, maxStop);
    }
    // clang-tidy 14's analyzer takes the temporary of the move-assignment
    // above for the owner of the new set and reports it freed here.
    return pixels.get(); // NOLINT(clang-analyzer-cplusplus.NewDelete)
}

// What chooseThreads() decided for a decodeThrough() call, for the timing
// that follows it.
struct Choice {
    bool pool = false;
    // The file's cost is not known yet: its first frames are timed, then
    // the rest is decided.
    bool needsCost = false;
    std::uint64_t key = 0; // the PoolRecord the call's timing goes to; 0: none
    double oneRate = 0; // one thread's CPU ns per guessed ns for this file
};

// Whether a call whose work is long enough for the pool takes it, by what
// the pool's record for this file, pool size and work size says.
bool poolByRecord(PoolRecord &r, const FileCost &cost, double oneRate, Clock::time_point now)
{
    // A file's first two calls here take the pool (the first may pay for its
    // threads' first use).
    if (!r.settled) {
        if (r.pooled.count() < 2)
            return true;
        r.settled = true;
    }
    // The file's first timing may be of its first frames alone, which pay
    // for the buffers' and caches' first use: one thread is timed once more.
    if (cost.cpu.count() < 2)
        return false;
    const double gain = oneRate / r.pooled.typical();
    if (r.onPool && gain >= kMinPoolGain) {
        // Close enough to losing that one thread is timed again now and then.
        return gain >= kSureGain || !cost.cpu.staleAt(now);
    }
    if (!r.pooled.staleAt(now) && gain >= kEnterGain) {
        r.onPool = true;
        return true;
    }
    r.onPool = false;
    const unsigned doubling = std::min(r.misses, kMaxRetryDoubling);
    if (++r.keptOff >= (kRetryCalls << doubling)
        || now - r.pooled.newest() >= kRetryAfter * (1u << doubling)) {
        r.keptOff = 0;
        ++r.misses; // until it pays (see drawRestOnThreads())
        return true; // tried again
    }
    return false;
}

} // namespace

struct GifDecoder::State {
    // A frame's data cannot be larger than the file, so small files get
    // small buffers.
    MemoryPlan memoryPlan() const
    {
        MemoryPlan plan;
        plan.budget = limits.memoryBudgetBytes;
        plan.decoder = std::uint64_t(scan.canvasWidth) * scan.canvasHeight * 4 + workingBytes
            + scan.savedRectBytes + scan.frames.capacity() * sizeof(FrameInfo);
        plan.parallel = parallel ? parallel->memoryBytes() : 0;
        return plan;
    }

    std::size_t subBlockChunk() const
    {
        if (source->grows())
            return SubBlockReader::kDefaultChunk;
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(SubBlockReader::kDefaultChunk, source->size()));
    }

    // The source read: the one handed over, or a view of bytes in memory
    // the caller keeps (reopen() of a span).
    std::unique_ptr<ByteSource> owned;
    std::optional<MemorySource> viewed;
    ByteSource *source = nullptr;
    Limits limits;
    std::uint64_t workingBytes = 0; // buffers and tables, as counted by the scan
    std::optional<BufferedReader> reader;
    ScanResult scan;
    std::optional<GifScanner> scanner;
    ScanProgress progress = ScanProgress::Done;
    // The largest LZW call of the frames, for the thread's FramePixels.
    std::size_t maxStop = 1;
    BandCompositor band; // every row of the canvas
    std::size_t next = 0;
    // The damage of the last frame, found by the scan or by decoding it.
    std::optional<Warning> damage;
    ThreadPool *pool = nullptr;
    TestHooks hooks;
    std::unique_ptr<ParallelRenderer> parallel; // made on first use for this pool
    bool parallelRefused = false; // the memory budget leaves it no room
    bool lastUsedThreads = false; // the last decode call ran on the pool
    // Frames timed on the calling thread: the CPU time they took and what was guessed.
    double timedNs = 0;
    double guessedNs = 0;

    // Tells this file's FileCost and PoolRecords from other files'.
    std::uint64_t fileKey() const { return fingerprint(scan, source->size()); }

    // The measured cost's scale (see kOwnScaleNs); 0 when nothing is timed.
    double costScale() const
    {
        if (timedNs >= kOwnScaleNs)
            return clampedScale(timedNs, guessedNs);
        const double shared = processScale.load(std::memory_order_relaxed);
        if (shared > 0)
            return shared;
        return guessedNs > 0 ? clampedScale(timedNs, guessedNs) : 0;
    }
    void recordCost(double guessed, double took, std::size_t frames)
    {
        if (guessed <= 0)
            return;
        const bool firstTimed = guessedNs == 0;
        timedNs += took;
        guessedNs += guessed;
        // Moves the shared scale by a tenth at most, by this work's share of
        // kOwnScaleNs, so that short frames, whose timing is mostly noise,
        // move it little. A decoder's first frame timed alone, which also
        // pays for its buffers' first use, moves it only when nothing else has.
        const double shared = processScale.load(std::memory_order_relaxed);
        if (shared > 0 && firstTimed && frames == 1)
            return;
        const double weight = 0.1 * std::min(took / kOwnScaleNs, 1.0);
        const double frame = clampedScale(took, guessed);
        processScale.store(
            shared > 0 ? shared + weight * (frame - shared) : frame, std::memory_order_relaxed);
    }

    void warn(WarningKind kind, std::uint32_t frame)
    {
        const Warning w{kind, frame};
        if (std::find(scan.warnings.begin(), scan.warnings.end(), w) == scan.warnings.end())
            scan.warnings.push_back(w);
    }

    bool scanOn(std::uint64_t pauseAt);
    void forgetAnimation();
    bool open(const Limits &newLimits, OpenScan mode, ErrorInfo *error);
    ErrorInfo load(const Limits &newLimits, OpenScan mode);

    bool canvasFits(const CanvasView &canvas) const;
    DecodeResult drawNext(const CanvasView &canvas);
    bool drawRows(const CanvasView &canvas, const FrameInfo &f, const Rect &clipped,
        Coverage *drawn, std::optional<WarningKind> *found);
    DecodeResult endFrame(std::size_t index, std::optional<WarningKind> found, const Rect &dirty);
    bool threadsMayPay() const;
    bool threadsPayForFrame(std::size_t index) const;
    Choice chooseThreads(std::size_t first, std::size_t last) const;
    void noteOneThread(std::size_t from, std::size_t to, const Stopwatch &watch);
    DecodeResult drawRun(const CanvasView &canvas, std::size_t last, Rect dirty);
    DecodeResult drawFirstTimed(const CanvasView &canvas, std::size_t last);
    std::optional<DecodeResult> drawOnThreads(
        const CanvasView &canvas, std::size_t last, std::size_t lookahead);
    // drawOnThreads() for a decodeThrough() call, timed for its PoolRecord.
    std::optional<DecodeResult> drawRestOnThreads(
        const CanvasView &canvas, std::size_t last, const Choice &choice);
};

// Runs the scan on to pauseAt, and readies what decoding the frames it
// adds needs. False when that cannot be had (out of memory).
bool GifDecoder::State::scanOn(std::uint64_t pauseAt)
{
    const std::size_t known = scan.frames.size();
    switch (scanner->run(*reader, scan, pauseAt)) {
    case GifScanner::Progress::Done:
        progress = ScanProgress::Done;
        break;
    case GifScanner::Progress::Waiting:
        progress = ScanProgress::Waiting;
        break;
    case GifScanner::Progress::Paused:
        progress = ScanProgress::Paused;
        break;
    }
    if (scan.error)
        return true;
    if (progress == ScanProgress::Done && !damage)
        damage = scan.damage;
    if (scan.frames.size() == known)
        return true;
    for (std::size_t i = known; i < scan.frames.size(); ++i)
        maxStop = std::max(maxStop, FramePixels::decodeStop(scan.frames[i].width));
    if (known == 0)
        band.setBand(scan.canvasWidth, scan.canvasHeight, 0, scan.canvasHeight);
    band.setSavedLimit(static_cast<std::size_t>(scan.savedRectBytes));
    // Made now, so that a lack of memory for them fails the scan, not a frame.
    return threadPixels(subBlockChunk(), maxStop) != nullptr;
}

bool GifDecoder::State::canvasFits(const CanvasView &canvas) const
{
    const std::uint32_t width = scan.canvasWidth;
    const std::uint32_t height = scan.canvasHeight;
    // A canvas without pixels (0 wide or high) needs neither buffer nor stride.
    const bool hasPixels = width != 0 && height != 0;
    return canvas.width >= width && canvas.height >= height
        && !(hasPixels && (canvas.pixels == nullptr || canvas.stride < std::size_t(width) * 4));
}

// Records how frame index ended (found: damage found while decoding it) and
// what the call that drew it returns.
DecodeResult GifDecoder::State::endFrame(
    std::size_t index, std::optional<WarningKind> found, const Rect &dirty)
{
    const auto frameNo = static_cast<std::uint32_t>(index);
    if (found) {
        // The animation ends with this frame, on this play and every later one.
        warn(*found, frameNo);
        damage = Warning{*found, frameNo};
        scan.frames.resize(index + 1);
        scanner->halt();
        progress = ScanProgress::Done;
    }
    next = index + 1;
    DecodeResult result;
    if (damage && damage->frame == frameNo)
        result.damage = damage;
    result.frameIndex = frameNo;
    result.dirty = dirty;
    result.status = next >= scan.frames.size() && progress == ScanProgress::Done
        ? DecodeStatus::LastFrame
        : DecodeStatus::Ok;
    return result;
}

// Draws the next frame on this thread: the previous frame's disposal, the
// frame's rows as they are decoded, what a frame cut short leaves.
// Decodes f's rows onto the canvas with the thread's LZW table and buffers;
// false when those cannot be had.
bool GifDecoder::State::drawRows(const CanvasView &canvas, const FrameInfo &f, const Rect &clipped,
    Coverage *drawn, std::optional<WarningKind> *found)
{
    FramePixels *pixels = threadPixels(subBlockChunk(), maxStop);
    if (!pixels)
        return false;
    pixels->lzw().setPortable(hooks.portableLzw);
    const bool joined = !f.interlaced && f.left == 0 && clipped.width == f.width
        && canvas.stride == std::size_t(f.width) * 4;
    *found = pixels->decode(
        *reader, f, scan.canvasHeight, clipped.width,
        [&](std::uint32_t y, const std::uint8_t *indices, std::size_t count) {
            band.writeRow(canvas, y, f.left, indices, count);
        },
        drawn, nullptr, joined ? CanvasRows::Joined : CanvasRows::Apart);
    return true;
}

DecodeResult GifDecoder::State::drawNext(const CanvasView &canvas)
{
    DecodeResult result;
    auto &frames = scan.frames;
    if (next >= frames.size()) {
        result.status = progress == ScanProgress::Done ? DecodeStatus::End : DecodeStatus::NotYet;
        return result;
    }
    if (!canvasFits(canvas)) {
        result.status = DecodeStatus::Failed;
        return result;
    }

    const std::size_t index = next;
    const FrameInfo &f = frames[index];
    const Rect clipped = Compositor::clip(f, scan.canvasWidth, scan.canvasHeight);
    const std::optional<Rect> changed = band.begin(canvas, frames, index);
    if (!changed) {
        result.status = DecodeStatus::Failed;
        return result;
    }

    Coverage drawn;
    std::optional<WarningKind> found;
    if (FramePixels::drawsPixels(f, clipped)) {
        std::uint8_t table[Compositor::kPaletteSize * 3];
        if (f.hasLocalColorTable) {
            found = FramePixels::readColorTable(*reader, f, table);
            if (!found)
                band.usePalette(f, index, table, f.localColorTableEntries, canvas.order);
        } else {
            band.usePalette(
                f, index, scan.globalColorTable.data(), scan.globalColorTableEntries, canvas.order);
        }
        if (!found && !drawRows(canvas, f, clipped, &drawn, &found)) {
            result.status = DecodeStatus::Failed;
            return result;
        }
    }
    band.finish(canvas, f, index, clipped, drawn);
    BandCompositor::fillUndecodedRows(canvas, f, index, clipped, drawn);
    return endFrame(index, found, Compositor::unite(*changed, clipped));
}

// Records what frames from..to took on this thread: for the cost scale and
// for the file's FileCost (when long enough to time, or the first).
void GifDecoder::State::noteOneThread(std::size_t from, std::size_t to, const Stopwatch &watch)
{
    const double cpu = watch.cpuNs();
    const double guessed = ParallelRenderer::estimatedNs(scan, source->size(), from, to);
    if (guessed <= 0)
        return;
    recordCost(guessed, cpu, to - from + 1);
    if (progress != ScanProgress::Done)
        return; // the file's frames, and with them its key, are not all known yet
    const std::lock_guard lock(recordsMutex);
    FileCost &cost = entryFor(fileCosts, fileKey());
    const Clock::time_point now = Clock::now();
    if (cpu >= kFileTimingNs || cost.cpu.empty())
        cost.cpu.add(cpu / guessed, now, false);
}

// Draws frames on this thread from the next one through last, as
// decodeThrough() does, dirty the area changed before; timed with a pool.
DecodeResult GifDecoder::State::drawRun(const CanvasView &canvas, std::size_t last, Rect dirty)
{
    Stopwatch watch;
    if (pool != nullptr && pool->threadCount() >= 2)
        watch.start();
    const std::size_t from = next;
    for (;;) {
        DecodeResult result = drawNext(canvas);
        if (!result.drawn())
            return result;
        dirty = Compositor::unite(dirty, result.dirty);
        result.dirty = dirty;
        if (result.status == DecodeStatus::Ok && result.frameIndex < last)
            continue;
        if (watch.running())
            noteOneThread(from, result.frameIndex, watch);
        return result;
    }
}

// For a file whose cost is not known yet: its first frames through last,
// drawn and timed here until they took kOwnScaleNs or were guessed to be a
// tenth of the work, which gives the rest's cost.
DecodeResult GifDecoder::State::drawFirstTimed(const CanvasView &canvas, std::size_t last)
{
    const std::uint64_t bytes = source->size();
    const double whole = ParallelRenderer::estimatedNs(scan, bytes, next, last);
    Stopwatch watch;
    watch.start();
    const std::size_t from = next;
    double guessed = 0;
    Rect dirty;
    for (;;) {
        const std::size_t index = next;
        DecodeResult result = drawNext(canvas);
        if (!result.drawn())
            return result;
        dirty = Compositor::unite(dirty, result.dirty);
        result.dirty = dirty;
        guessed += ParallelRenderer::estimatedNs(scan, bytes, index, index);
        if (result.status != DecodeStatus::Ok || result.frameIndex >= last || guessed >= 0.1 * whole
            || watch.wallNs() >= kOwnScaleNs) {
            noteOneThread(from, result.frameIndex, watch);
            return result;
        }
    }
}

bool GifDecoder::State::threadsMayPay() const
{
    return pool != nullptr && pool->threadCount() >= 2 && !parallelRefused
        && progress == ScanProgress::Done;
}

// For a decodeNext() call: the frame must pay for waking the pool, and the
// animation for the pool's buffers. (Its pool decodes ahead, so a call's time
// is not its own work: only the cost rule decides.)
bool GifDecoder::State::threadsPayForFrame(std::size_t index) const
{
    if (!threadsMayPay())
        return false;
    if (hooks.poolAlways)
        return true;
    const double scale = costScale();
    const std::uint64_t bytes = source->size();
    return scale > 0
        && scale * ParallelRenderer::estimatedNs(scan, bytes, index, index) >= kMinThreadedFrameNs
        && scale * ParallelRenderer::estimatedNs(scan, bytes, 0, scan.frames.size() - 1)
        >= kMinThreadedNs;
}

// For a decodeThrough() call of frames first..last: work long enough by the
// cost rule goes to the pool where its PoolRecord says it paid (see
// kEnterGain), or has not been tried there yet.
Choice GifDecoder::State::chooseThreads(std::size_t first, std::size_t last) const
{
    Choice choice;
    if (!threadsMayPay())
        return choice;
    if (hooks.poolAlways) {
        choice.pool = true;
        return choice;
    }
    const std::lock_guard lock(recordsMutex);
    const std::uint64_t file = fileKey();
    const FileCost &cost = entryFor(fileCosts, file);
    const double fileScale = cost.cpu.typical();
    const double scale = fileScale > 0 ? fileScale : costScale();
    if (scale <= 0) {
        choice.needsCost = true;
        return choice;
    }
    const double guessed = ParallelRenderer::estimatedNs(scan, source->size(), first, last);
    const double ns = scale * guessed;
    if (ns < kMinThreadedNs || ns < kMinThreadedNsPerFrame * double(last - first + 1))
        return choice;
    if (fileScale <= 0) {
        choice.needsCost = true;
        return choice;
    }
    const unsigned threads = pool->threadCount();
    const double halfOctaves = 2 * std::log2(std::max(guessed / 1e6, 1.0));
    choice.key = mixed(mixed(file, threads), static_cast<std::uint64_t>(halfOctaves)) | 1;
    const Clock::time_point now = Clock::now();
    // What one thread takes with a CPU of its own, per guessed ns.
    choice.oneRate = scale;

    choice.pool = poolByRecord(entryFor(poolRecords, choice.key), cost, choice.oneRate, now);
    return choice;
}

std::optional<DecodeResult> GifDecoder::State::drawRestOnThreads(
    const CanvasView &canvas, std::size_t last, const Choice &choice)
{
    const std::size_t from = next;
    const Clock::time_point start = Clock::now();
    auto result = drawOnThreads(canvas, last, 0);
    if (result && choice.key != 0) {
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        const double guessed
            = ParallelRenderer::estimatedNs(scan, source->size(), from, result->frameIndex);
        if (guessed > 0) {
            const std::lock_guard lock(recordsMutex);
            PoolRecord &r = entryFor(poolRecords, choice.key);
            r.pooled.add(took.count() / guessed, Clock::now(), r.settled);
            if (choice.oneRate >= kEnterGain * r.pooled.typical())
                r.misses = 0;
        }
    }
    return result;
}

// Draws frames next..last on the pool's threads; nullopt when it cannot (out
// of memory), having touched nothing.
std::optional<DecodeResult> GifDecoder::State::drawOnThreads(
    const CanvasView &canvas, std::size_t last, std::size_t lookahead)
{
    if (!parallel) {
        parallel = ParallelRenderer::create(
            *source, scan, *pool, memoryPlan().left(), hooks.smallestWindow);
        if (!parallel) {
            parallelRefused = true;
            return std::nullopt;
        }
    }
    const auto split
        = hooks.finestSplit ? ParallelRenderer::Split::Finest : ParallelRenderer::Split::ByWork;
    const ParallelOutcome outcome
        = parallel->run(canvas, next, last, lookahead, split, band.compositor());
    if (!outcome.drawn)
        return std::nullopt;
    return endFrame(outcome.reached, outcome.damage, outcome.dirty);
}

// Drops the animation held and what was learnt from it, keeping the
// memory another may reuse (within bounds: a buffer that only a large file
// needed is freed).
void GifDecoder::State::forgetAnimation()
{
    parallel.reset();
    scanner.reset();
    reader.reset();
    progress = ScanProgress::Done;
    parallelRefused = false;
    lastUsedThreads = false;
    timedNs = 0;
    guessedNs = 0;
    next = 0;
    maxStop = 1;
    damage.reset();
    band.restart(kKeptSavedBytes);
    scan.error = {};
    scan.screenWidth = scan.screenHeight = scan.canvasWidth = scan.canvasHeight = 0;
    scan.globalColorTableEntries = 0;
    scan.loopCount.reset();
    scan.frames.clear();
    scan.warnings.clear();
    scan.damage.reset();
    scan.savedRectBytes = 0;
    scan.dataMarks.clear();
}

// Opens the source just taken: load(), and on failure lets the source go.
bool GifDecoder::State::open(const Limits &newLimits, OpenScan mode, ErrorInfo *error)
{
    ErrorInfo ignored;
    ErrorInfo &err = error ? *error : ignored;
    err = {};
    try {
        if (source)
            err = load(newLimits, mode);
        else
            err.code = Error::ReadFailed;
    } catch (const std::bad_alloc &) {
        err.code = Error::OutOfMemory;
    }
    if (!err)
        return true;
    forgetAnimation();
    owned.reset();
    viewed.reset();
    source = nullptr;
    return false;
}

// Scans the source held as far as mode asks and readies what its frames
// need; on failure returns the error.
ErrorInfo GifDecoder::State::load(const Limits &newLimits, OpenScan mode)
{
    reader.emplace(*source);
    limits = newLimits;
    workingBytes = reader->bufferBytes() + SubBlockReader::memoryBytes(subBlockChunk())
        + LzwDecoder::memoryBytes() + kMaxRowBuffer;
    scanner.emplace(limits, workingBytes);
    // The buffers for frames are made on the opening thread, so that a
    // lack of memory for them fails the opening, not the first frame.
    const bool ready = scanOn(mode == OpenScan::FirstFrame ? 0 : GifScanner::kNoPause);
    if (scan.error)
        return scan.error;
    // (scanOn() made them for the frames it found.)
    if (!ready || (scan.frames.empty() && !threadPixels(subBlockChunk(), maxStop)))
        return {Error::OutOfMemory};
    return {};
}

std::unique_ptr<GifDecoder> GifDecoder::open(
    std::unique_ptr<ByteSource> source, const Limits &limits, ErrorInfo *error, OpenScan scan)
{
    ErrorInfo ignored;
    ErrorInfo &err = error ? *error : ignored;
    err = {};
    if (!source) {
        err.code = Error::ReadFailed;
        return nullptr;
    }
    try {
        std::unique_ptr<GifDecoder> decoder(new GifDecoder(std::make_unique<State>()));
        if (!decoder->reopen(std::move(source), limits, &err, scan))
            return nullptr;
        return decoder;
    } catch (const std::bad_alloc &) {
        err.code = Error::OutOfMemory;
        return nullptr;
    }
}

bool GifDecoder::reopen(
    std::unique_ptr<ByteSource> source, const Limits &limits, ErrorInfo *error, OpenScan scan)
{
    State &s = *state_;
    s.forgetAnimation();
    s.viewed.reset();
    s.owned = std::move(source);
    s.source = s.owned.get();
    return s.open(limits, scan, error);
}

bool GifDecoder::reopen(
    std::span<const std::byte> bytes, const Limits &limits, ErrorInfo *error, OpenScan scan)
{
    State &s = *state_;
    s.forgetAnimation();
    s.owned.reset();
    s.source = &s.viewed.emplace(bytes);
    return s.open(limits, scan, error);
}

GifDecoder::GifDecoder(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

GifDecoder::~GifDecoder() = default;

std::uint32_t GifDecoder::width() const
{
    return state_->scan.canvasWidth;
}

std::uint32_t GifDecoder::height() const
{
    return state_->scan.canvasHeight;
}

std::optional<std::uint16_t> GifDecoder::loopCount() const
{
    return state_->scan.loopCount;
}

std::size_t GifDecoder::frameCount() const
{
    return state_->scan.frames.size();
}

ScanProgress GifDecoder::continueScan(std::uint64_t bytes, ErrorInfo *error)
{
    State &s = *state_;
    if (s.progress == ScanProgress::Done)
        return s.progress;
    const std::uint64_t from = s.scanner->position();
    const std::uint64_t pauseAt
        = bytes > GifScanner::kNoPause - from ? GifScanner::kNoPause : from + bytes;
    try {
        // Short of memory for the buffers, the frame that needs them fails
        // when it is drawn.
        s.scanOn(pauseAt);
    } catch (const std::bad_alloc &) {
        // The frame index could not grow: the animation ends where it stands.
        s.scanner->halt();
        s.progress = ScanProgress::Done;
        if (error && s.scan.frames.empty())
            error->code = Error::OutOfMemory;
    }
    if (s.scan.error && error)
        *error = s.scan.error;
    return s.progress;
}

ScanProgress GifDecoder::scanProgress() const
{
    return state_->progress;
}

const FrameInfo &GifDecoder::frame(std::size_t index) const
{
    static const FrameInfo none;
    const auto &frames = state_->scan.frames;
    return index < frames.size() ? frames[index] : none;
}

const std::vector<Warning> &GifDecoder::warnings() const
{
    return state_->scan.warnings;
}

DecodeResult GifDecoder::decodeNext(const CanvasView &canvas)
{
    State &s = *state_;
    s.lastUsedThreads = false;
    if (s.next < s.scan.frames.size() && s.canvasFits(canvas) && s.threadsPayForFrame(s.next)) {
        if (auto result = s.drawOnThreads(canvas, s.next, s.parallel ? s.parallel->window() : 0)) {
            s.lastUsedThreads = true;
            return *result;
        }
    }
    return s.drawRun(canvas, s.next, {});
}

DecodeResult GifDecoder::decodeThrough(const CanvasView &canvas, std::size_t lastFrame)
{
    State &s = *state_;
    const std::size_t frames = s.scan.frames.size();
    if (s.next >= frames || !s.canvasFits(canvas))
        return s.drawNext(canvas); // End or Failed
    const std::size_t last = std::clamp(lastFrame, s.next, frames - 1);
    s.lastUsedThreads = false;
    Rect dirty;
    Choice choice = s.chooseThreads(s.next, last);
    if (choice.needsCost) {
        const DecodeResult first = s.drawFirstTimed(canvas, last);
        if (first.status != DecodeStatus::Ok || first.frameIndex >= last)
            return first;
        dirty = first.dirty;
        choice = s.chooseThreads(s.next, last);
    }
    if (choice.pool) {
        if (auto rest = s.drawRestOnThreads(canvas, last, choice)) {
            s.lastUsedThreads = true;
            rest->dirty = Compositor::unite(dirty, rest->dirty);
            return *rest;
        }
    }
    return s.drawRun(canvas, last, dirty);
}

void GifDecoder::setThreadPool(ThreadPool *pool)
{
    State &s = *state_;
    if (pool != s.pool) {
        s.parallel.reset();
        s.parallelRefused = false;
    }
    s.pool = pool;
}

MemoryPlan GifDecoder::memoryPlan() const
{
    return state_->memoryPlan();
}

bool GifDecoder::lastCallUsedThreads() const
{
    return state_->lastUsedThreads;
}

void GifDecoder::setTestHooks(const TestHooks &hooks)
{
    state_->hooks = hooks;
    state_->band.compositor().setRowWriter(hooks.rowWriter, hooks.streamingStores);
}

void GifDecoder::rewind()
{
    state_->next = 0;
    if (state_->parallel)
        state_->parallel->forgetAhead();
}

std::size_t GifDecoder::nextFrameIndex() const
{
    return state_->next;
}

bool GifDecoder::saveResumePoint(ResumePoint *point) const
{
    const State &s = *state_;
    const Compositor &compositor = s.band.compositor();
    point->nextFrame = s.next;
    point->savedRect = {};
    point->savedPixels.clear();
    // Only a "restore previous" frame right before the next one leaves
    // anything that decodeNext() reads back.
    if (s.next == 0 || s.next > s.scan.frames.size()
        || s.scan.frames[s.next - 1].disposal() != Disposal::RestorePrevious)
        return true;
    const Rect &rect = compositor.savedRect();
    const std::size_t bytes = std::size_t(rect.width) * 4 * rect.height;
    try {
        point->savedPixels.assign(compositor.savedPixels(), compositor.savedPixels() + bytes);
    } catch (const std::bad_alloc &) {
        return false;
    }
    point->savedRect = rect;
    return true;
}

bool GifDecoder::resume(const ResumePoint &point)
{
    State &s = *state_;
    if (point.nextFrame > s.scan.frames.size())
        return false;
    if (point.savedPixels.size() < std::size_t(point.savedRect.width) * 4 * point.savedRect.height)
        return false;
    if (!s.band.compositor().setSaved(point.savedRect, point.savedPixels.data(),
            static_cast<std::size_t>(s.scan.savedRectBytes)))
        return false;
    s.next = point.nextFrame;
    return true;
}

} // namespace quorvel::core
