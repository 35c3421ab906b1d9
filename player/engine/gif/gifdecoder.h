// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/errors.h"
#include "engine/gif/limits.h"
#include "engine/io/bytesource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::core {

// Byte order of a canvas pixel. GIF pixels are either fully opaque or fully
// transparent, and transparent pixels are always written as four zero bytes,
// so a canvas is valid both as straight and as premultiplied alpha.
enum class PixelOrder : std::uint8_t {
    RGBA, // bytes R, G, B, A (QImage::Format_RGBA8888)
    BGRA, // bytes B, G, R, A: a native 0xAARRGGBB word on little-endian
          // (QImage::Format_ARGB32_Premultiplied)
};

// A caller-owned pixel buffer of width x height pixels, 4 bytes each.
struct CanvasView {
    std::byte *pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0; // bytes from one row to the next, at least width * 4
    PixelOrder order = PixelOrder::RGBA;
};

struct Rect {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    bool isEmpty() const { return width == 0 || height == 0; }
    bool operator==(const Rect &) const = default;
};

enum class Disposal : std::uint8_t {
    Keep, // stored 0, 1, 5, 6, 7
    RestoreBackground, // stored 2: clear the frame's rectangle to transparent
    RestorePrevious, // stored 3 and 4
};

// One frame as the structure scan found it. Fields are as stored in the file.
struct FrameInfo {
    std::uint16_t left = 0, top = 0, width = 0, height = 0; // image descriptor
    std::uint16_t delayCs = 0; // Graphic Control Extension delay, 1/100 s (0 without one)
    std::uint8_t disposalRaw = 0; // stored disposal method, 0 to 7
    std::int16_t transparentIndex = -1; // -1: none
    bool interlaced = false;
    bool hasLocalColorTable = false;
    std::uint8_t lzwMinCodeSize = 0;
    // The file ends after the image descriptor, before the pixel data (or
    // inside the local colour table): the frame counts and draws nothing.
    bool pixelDataMissing = false;

    Disposal disposal() const
    {
        switch (disposalRaw) {
        case 2:
            return Disposal::RestoreBackground;
        case 3:
        case 4:
            return Disposal::RestorePrevious;
        default:
            return Disposal::Keep;
        }
    }
    // What the player waits after showing this frame: 100 ms for a stored
    // delay of 0 or 1, otherwise delayCs * 10 ms.
    std::uint32_t effectiveDelayMs() const;

    // Where the frame's data lies in the source (used by the decoder).
    std::uint64_t localColorTableOffset = 0;
    std::uint16_t localColorTableEntries = 0;
    std::uint64_t imageDataOffset = 0; // first data sub-block, after the code-size byte
};

// Plays forever when 0 is stored; n stored plays n + 1 times; none stored plays once.
// Returns the total number of plays, 0 meaning forever.
std::uint32_t totalPlays(std::optional<std::uint16_t> storedLoopCount);

enum class DecodeStatus : std::uint8_t {
    Ok, // the frame was composited; more may follow
    LastFrame, // the frame was composited (perhaps partly) and no frame follows it
    End, // nothing was drawn: the animation has no frame left (call rewind())
    Failed, // nothing was drawn: bad arguments (canvas too small) or out of memory
    NotYet, // nothing was drawn: the next frame's data has not all arrived (see continueScan())
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::End;
    std::uint32_t frameIndex = 0; // the frame drawn
    Rect dirty; // canvas area that changed since the previous call
    // Set when the frame drawn is damaged (found by the scan or while decoding
    // it): it is shown as far as it could be decoded and the animation ends
    // there, on every play. status is then LastFrame.
    std::optional<Warning> damage;

    // A frame was composited (perhaps partly).
    bool drawn() const { return status == DecodeStatus::Ok || status == DecodeStatus::LastFrame; }
};

class ThreadPool;

// The row writers the engine has (see Compositor::setRowWriter).
enum class RowWriterPath : std::uint8_t {
    Best, // the one the engine picks by itself
    Scalar,
    Sse2,
    Avx2, // where the CPU has it, else SSE2's
};

// The engine's test-only modes, in one place: what tests and fuzz targets
// set on a decoder so that every path of the parallel decoder runs on small
// inputs, which would otherwise stay on one thread or in one piece. The
// player never sets them.
struct TestHooks {
    // Uses the pool whenever it has more than one thread, however short the
    // work (else only for work that takes about 10 ms or more of a CPU, as
    // frames timed on it so far show, and that the pool has decoded faster
    // than one thread lately).
    bool poolAlways = false;
    // Cuts the work as finely as it goes: as many bands as the canvas has
    // rows (up to the bands the pool allows), and every frame's LZW data in
    // pieces of a few bytes, so that every boundary and guess gets tried.
    bool finestSplit = false;
    // Holds as few frames in flight as the threads need (one more than
    // them), so that every few frames a slot is taken again while bands
    // still read the ones beside it.
    bool smallestWindow = false;
    // The row writer, and streaming stores for opaque rows, on every thread,
    // so that each path can be compared with the scalar one.
    RowWriterPath rowWriter = RowWriterPath::Best;
    bool streamingStores = false;
    // The LZW loop built for any x86-64, where the CPU would run the one
    // with BMI2, on the calling thread (decodeNext() without the pool).
    bool portableLzw = false;

    // The pool and the finest split: what the tests and fuzz targets use.
    static constexpr TestHooks everyPath() { return {true, true, false}; }
};

struct ResumePoint;

// How a decoder's memory budget is shared out, computed in one place: what
// the decoder holds, what its parallel buffers take, and what is left for
// its caller's own use (key frames, spare canvases).
struct MemoryPlan {
    std::uint64_t budget = 0; // Limits::memoryBudgetBytes
    // The canvas, the frame index, the copy for a "restore previous" frame,
    // the reader's, LZW and row buffers.
    std::uint64_t decoder = 0;
    // The parallel decoder's slots, bands and per-thread buffers, once made
    // for a pool (0 before, or without a pool).
    std::uint64_t parallel = 0;

    std::uint64_t left() const
    {
        const std::uint64_t used = decoder + parallel;
        return budget > used ? budget - used : 0;
    }
};

// How far open() scans the block structure before it returns.
enum class OpenScan : std::uint8_t {
    Whole, // every frame (of a growing source: every frame whose data has arrived)
    FirstFrame, // up to the end of frame 0; continueScan() does the rest
};

// Where the structure scan stands.
enum class ScanProgress : std::uint8_t {
    Done, // every frame is listed
    Waiting, // the data that follows has not arrived yet: continueScan() once more has
    Paused, // continueScan() stopped where it was asked to: call it again
};

// A GIF animation: a structure scan on open, then frames decoded on demand
// and composited onto a canvas the caller owns, in order, as browsers show them.
// Not thread-safe; one decoder may be moved to another thread between calls.
class GifDecoder {
public:
    // Takes the source, scans the block structure (without decoding image
    // data) and returns the decoder, or nullptr with *error set (NotGif,
    // NoImageData, ImageTooLarge, OutOfMemory, ReadFailed). The scan stops
    // early as `scan` asks, and where the bytes of a growing source have not
    // arrived: then the decoder may list no frame yet (its size is known
    // once frameCount() > 0), and an error the rest of the scan finds before
    // frame 0 comes from continueScan().
    static std::unique_ptr<GifDecoder> open(std::unique_ptr<ByteSource> source,
        const Limits &limits, ErrorInfo *error, OpenScan scan = OpenScan::Whole);
    // Opens source in place of the animation held, as open() would, keeping
    // this decoder's own memory (its frame index, tables and buffers, grown
    // to the largest file so far), its thread pool and its test hooks: one
    // small file after another then costs no allocation. Returns false with
    // *error set as open() would; the decoder then holds no frame
    // (frameCount() 0, decodeNext() End) until a reopen() succeeds.
    bool reopen(std::unique_ptr<ByteSource> source, const Limits &limits, ErrorInfo *error,
        OpenScan scan = OpenScan::Whole);
    // The same for bytes in memory, read where they lie: they must stay as
    // they are until the next reopen() or the decoder's end. With buffers
    // grown by earlier files, this allocates nothing at all.
    bool reopen(std::span<const std::byte> bytes, const Limits &limits, ErrorInfo *error,
        OpenScan scan = OpenScan::Whole);
    ~GifDecoder();
    GifDecoder(const GifDecoder &) = delete;
    GifDecoder &operator=(const GifDecoder &) = delete;

    // The composited canvas: the logical screen, grown to contain the first frame.
    std::uint32_t width() const;
    std::uint32_t height() const;
    std::optional<std::uint16_t> loopCount() const; // as stored; nullopt without a loop extension

    // Frames found so far, each with all its data. Once the scan is done
    // (scanProgress()), decoding can only shorten the list (a frame whose LZW
    // data turns out bad ends the animation); before, continueScan() makes
    // it longer.
    std::size_t frameCount() const;

    // Scans on from where the scan stopped, for about `bytes` of the source
    // (at least to the end of frame 0), or as far as the data has arrived.
    // When the scan ends with an error before frame 0 (the decoder then has
    // no frame and is of no use), *error says which.
    ScanProgress continueScan(std::uint64_t bytes = ~std::uint64_t(0), ErrorInfo *error = nullptr);
    ScanProgress scanProgress() const;
    const FrameInfo &frame(std::size_t index) const;

    // Damage found by the scan and by decoding, in the order found.
    const std::vector<Warning> &warnings() const;

    // Composites the next frame onto canvas, which must be at least width() x
    // height() and hold what the previous call left there (it is cleared before
    // frame 0). Applies the previous frame's disposal first. While the scan is
    // not done, the last frame listed is Ok (more may follow) and the next
    // call answers NotYet until continueScan() lists more.
    DecodeResult decodeNext(const CanvasView &canvas);

    // Composites every frame from nextFrameIndex() through lastFrame (at
    // least the next one) onto canvas, as that many decodeNext() calls would,
    // and returns what the last of them would: the frame reached (earlier
    // when the animation ends or a frame is damaged), with dirty the union of
    // their dirty rects. With a thread pool, frames are decoded on its threads
    // and composited in bands of rows, one thread per band, with the same
    // result. For a far jump: from frame 0, or from a key frame the caller
    // has put back, to the frame to show.
    DecodeResult decodeThrough(const CanvasView &canvas, std::size_t lastFrame);

    // Lets the decoder use pool's threads (nullptr: none) in decodeThrough()
    // and decodeNext(). The pool may be shared and must outlive its use here.
    // Every call still returns only when its work is done; between calls no
    // thread touches the decoder. Work too short to gain, or that the pool
    // has not decoded faster than one thread lately (in this process, for
    // this file), stays on the calling thread (see TestHooks), and so does
    // every frame until the scan is done. Frames decoded ahead by one call are kept, within the
    // memory budget, for the next.
    void setThreadPool(ThreadPool *pool);
    // Whether the last decodeNext() or decodeThrough() call ran on the pool.
    bool lastCallUsedThreads() const;
    // Tests and fuzz targets only.
    void setTestHooks(const TestHooks &hooks);

    MemoryPlan memoryPlan() const;

    // The next decodeNext() draws frame 0 again.
    void rewind();
    std::size_t nextFrameIndex() const;

    // Key frames: what decodeNext() needs, besides the canvas, to go on from
    // where it stands now, and going on from such a point later (see ResumePoint).
    bool saveResumePoint(ResumePoint *point) const;
    bool resume(const ResumePoint &point);

private:
    struct State;
    explicit GifDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Where decoding stands between two frames. Together with a copy of the
// canvas as it was then, it lets a caller return to that frame later without
// decoding from frame 0 (seeking through a long animation).
struct ResumePoint {
    std::size_t nextFrame = 0; // the frame decodeNext() draws next
    // What the frame before nextFrame saved of the canvas for its "restore
    // previous" disposal: savedRect.width * 4 bytes a row, rows one after another.
    Rect savedRect;
    std::vector<std::byte> savedPixels;

    std::size_t memoryBytes() const { return savedPixels.capacity(); }
};

// saveResumePoint() fills *point (false when out of memory). resume(point)
// makes the next decodeNext() draw point.nextFrame onto a canvas that the
// caller has put back as it was when the point was saved; it returns false,
// changing nothing, when that frame no longer exists (decoding found the
// animation shorter since) or when out of memory.

} // namespace quorvel::core
