// SPDX-License-Identifier: MIT
// Fuzz target for the GIF engine: opens the input with small limits, decodes
// every frame composited, rewinds and decodes the first frames again in the
// other pixel order, and checks the engine's invariants on the way. Then it
// decodes the input again on one thread and on a pool of threads side by
// side, frame by frame and in far jumps, and requires the same canvas, dirty
// rect, status, frame count and warnings after every call; and once more
// with the scalar row writer beside the fastest one with streaming stores.
//
// Built twice from this file:
//  - fuzz_gifdecoder: the input is read through a MemorySource.
//  - fuzz_gifdecoder_chunked (QUORVEL_FUZZ_FAULTY_SOURCE): the input is read
//    through a source that fails part-way, as a file that shrinks, breaks or
//    is rewritten while it plays. The last bytes of the input choose how and
//    where (GIF decoders ignore bytes after the trailer, so the fuzzer can
//    steer the fault without changing what the GIF says).
#include "engine/gif/gifdecoder.h"
#include "engine/parallel/threadpool.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using namespace quorvel::core;

namespace {

// Small limits so that the fuzzer spends its time on parsing, not on clearing
// and hashing big canvases (a 16 Mpx canvas costs about a second per input
// under ASan); the limit checks run all the same, just at a lower line.
constexpr std::uint64_t kMaxCanvasPixels = 1024 * 1024;
constexpr std::uint64_t kBudgetBytes = 256 * Limits::kMiB;
// Caps on the work done for one input, so one input stays well under the
// fuzzer's timeout even under the sanitizers.
constexpr std::size_t kMaxFramesPerPass = 3000;
constexpr std::uint64_t kMaxPixelWorkPerInput = 32ull * 1000 * 1000;
constexpr std::size_t kRewindFrames = 3;
// The canvas copy that checks "nothing outside the dirty rect changed" costs a
// full copy per frame: only done for small canvases.
constexpr std::uint64_t kMaxPixelsForDirtyCheck = 64 * 1024;

constexpr const char *kFuzzTarget = "fuzz_gifdecoder";

std::uint64_t fnv1a(std::uint64_t hash, const std::byte *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= static_cast<std::uint8_t>(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Hashes the canvas as RGBA whatever its pixel order, so that both orders
// give the same value for the same picture.
std::uint64_t hashCanvas(const CanvasView &canvas)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::vector<std::byte> row(std::size_t(canvas.width) * 4);
    if (row.empty())
        return hash; // a canvas 0 pixels wide (a 0 x h screen with a 0 x 0 frame)
    for (std::uint32_t y = 0; y < canvas.height; ++y) {
        const std::byte *src = canvas.pixels + std::size_t(y) * canvas.stride;
        std::memcpy(row.data(), src, row.size());
        if (canvas.order == PixelOrder::BGRA) {
            for (std::size_t x = 0; x < row.size(); x += 4)
                std::swap(row[x], row[x + 2]);
        }
        hash = fnv1a(hash, row.data(), row.size());
    }
    return hash;
}

struct Canvas {
    std::vector<std::byte> bytes;
    CanvasView view;
};

Rect unite(const Rect &a, const Rect &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const std::uint32_t left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    return {left, top, std::max(a.left + a.width, b.left + b.width) - left,
        std::max(a.top + a.height, b.top + b.height) - top};
}

// A canvas of the decoder's size, with a row stride a little wider than
// needed (the decoder must honour the stride) and filled with junk (the
// decoder must clear it before frame 0).
Canvas makeCanvas(const GifDecoder &decoder, PixelOrder order, std::size_t padPixels)
{
    Canvas canvas;
    canvas.view.width = decoder.width();
    canvas.view.height = decoder.height();
    canvas.view.stride = (std::size_t(canvas.view.width) + padPixels) * 4;
    canvas.view.order = order;
    // The last row ends at its last pixel, so ASan sees a write past it;
    // a canvas of 0 bytes gets no buffer at all, as a caller may pass it.
    const std::size_t bytes = canvas.view.height == 0
        ? 0
        : canvas.view.stride * (canvas.view.height - 1) + std::size_t(canvas.view.width) * 4;
    canvas.bytes.assign(bytes, std::byte{0xA5});
    canvas.view.pixels = canvas.bytes.empty() ? nullptr : canvas.bytes.data();
    return canvas;
}

void checkDirtyPixels(const CanvasView &canvas, const Rect &dirty)
{
    // GIF pixels are opaque or fully transparent, and a transparent pixel is
    // four zero bytes.
    for (std::uint32_t y = dirty.top; y < dirty.top + dirty.height; ++y) {
        const std::byte *row = canvas.pixels + std::size_t(y) * canvas.stride;
        for (std::uint32_t x = dirty.left; x < dirty.left + dirty.width; ++x) {
            const std::byte *p = row + std::size_t(x) * 4;
            const auto alpha = static_cast<std::uint8_t>(p[3]);
            FUZZ_CHECK(alpha == 0 || alpha == 255, x, y);
            if (alpha == 0) {
                FUZZ_CHECK(
                    p[0] == std::byte{0} && p[1] == std::byte{0} && p[2] == std::byte{0}, x, y);
            }
        }
    }
}

// Nothing outside the dirty rect may change from one frame to the next.
void checkOutsideDirtyUnchanged(
    const CanvasView &canvas, const std::vector<std::byte> &before, const Rect &dirty)
{
    for (std::uint32_t y = 0; y < canvas.height; ++y) {
        const std::size_t rowStart = std::size_t(y) * canvas.stride;
        const bool rowInside = y >= dirty.top && y < dirty.top + dirty.height;
        for (std::uint32_t x = 0; x < canvas.width; ++x) {
            if (rowInside && x >= dirty.left && x < dirty.left + dirty.width)
                continue;
            const std::size_t at = rowStart + std::size_t(x) * 4;
            FUZZ_CHECK(std::memcmp(canvas.pixels + at, before.data() + at, 4) == 0, x, y);
        }
    }
}

#ifdef QUORVEL_FUZZ_FAULTY_SOURCE
// Reads the input as a file that goes wrong after `healthyReads` reads:
// from then on it is cut at `cutAt` (short reads), fails with -1 past it,
// returns the bytes past it changed, or returns at most `chunk` bytes per read.
class FaultySource final : public ByteSource {
public:
    enum class Mode { Shrink, Error, Rewrite, ShortReads };

    FaultySource(std::span<const std::byte> bytes, Mode mode, unsigned healthyReads,
        std::uint64_t cutAt, std::size_t chunk)
        : bytes_(bytes)
        , mode_(mode)
        , healthyReads_(healthyReads)
        , cutAt_(cutAt)
        , chunk_(chunk)
    {
    }

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        const bool faulty = reads_++ >= healthyReads_;
        if (offset >= bytes_.size())
            return 0;
        std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
        if (faulty) {
            switch (mode_) {
            case Mode::Shrink:
                if (offset >= cutAt_)
                    return 0;
                count = std::min<std::uint64_t>(count, cutAt_ - offset);
                break;
            case Mode::Error:
                if (offset + count > cutAt_)
                    return -1;
                break;
            case Mode::Rewrite:
                break;
            case Mode::ShortReads:
                count = std::min(count, chunk_);
                break;
            }
        }
        std::memcpy(out.data(), bytes_.data() + offset, count);
        if (faulty && mode_ == Mode::Rewrite) {
            for (std::size_t i = 0; i < count; ++i) {
                if (offset + i >= cutAt_)
                    out[i] ^= std::byte{0x5A};
            }
        }
        return static_cast<std::int64_t>(count);
    }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::byte> bytes_;
    Mode mode_;
    unsigned healthyReads_;
    std::uint64_t cutAt_;
    std::size_t chunk_;
    unsigned reads_ = 0;
};

// The same faults, from the first read on and depending only on the offset
// read: a file cut at a point, failing past it, or changed past it, whichever
// reads a decoder makes. (A file that changes after it is opened may read
// differently on one thread and on several: the single-threaded decoder
// serves small files from what the scan buffered.)
class ChangedFileSource final : public ByteSource {
public:
    ChangedFileSource(std::span<const std::byte> bytes, FaultySource::Mode mode,
        std::uint64_t cutAt, std::size_t chunk)
        : bytes_(bytes)
        , mode_(mode)
        , cutAt_(cutAt)
        , chunk_(chunk)
    {
    }

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        if (offset >= bytes_.size())
            return 0;
        std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
        switch (mode_) {
        case FaultySource::Mode::Shrink:
        case FaultySource::Mode::Error:
            if (offset >= cutAt_)
                return mode_ == FaultySource::Mode::Shrink ? 0 : -1;
            count = std::min<std::uint64_t>(count, cutAt_ - offset);
            break;
        case FaultySource::Mode::Rewrite:
            break;
        case FaultySource::Mode::ShortReads:
            count = std::min(count, chunk_);
            break;
        }
        std::memcpy(out.data(), bytes_.data() + offset, count);
        if (mode_ == FaultySource::Mode::Rewrite) {
            for (std::size_t i = 0; i < count; ++i) {
                if (offset + i >= cutAt_)
                    out[i] ^= std::byte{0x5A};
            }
        }
        return static_cast<std::int64_t>(count);
    }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::byte> bytes_;
    FaultySource::Mode mode_;
    std::uint64_t cutAt_;
    std::size_t chunk_;
};

struct FaultChoice {
    FaultySource::Mode mode = FaultySource::Mode::ShortReads;
    unsigned healthyReads = 0;
    std::uint64_t cutAt = 0;
    std::size_t chunk = 1;
};

FaultChoice faultChoice(std::span<const std::byte> bytes)
{
    const auto at = [&](std::size_t fromEnd) {
        return static_cast<std::uint8_t>(bytes[bytes.size() - fromEnd]);
    };
    FaultChoice c;
    c.mode = static_cast<FaultySource::Mode>(at(1) % 4);
    c.healthyReads = at(2) % 32;
    c.cutAt = (std::uint64_t(at(3)) | std::uint64_t(at(4)) << 8) * bytes.size() / 65536;
    c.chunk = 1 + at(1) / 4;
    return c;
}

std::unique_ptr<ByteSource> makeSource(std::span<const std::byte> bytes)
{
    if (bytes.size() < 4)
        return std::make_unique<MemorySource>(bytes);
    const FaultChoice c = faultChoice(bytes);
    return std::make_unique<FaultySource>(bytes, c.mode, c.healthyReads, c.cutAt, c.chunk);
}

// A source for one side of the side-by-side pass.
std::unique_ptr<ByteSource> makeSideSource(std::span<const std::byte> bytes)
{
    if (bytes.size() < 4)
        return std::make_unique<MemorySource>(bytes);
    const FaultChoice c = faultChoice(bytes);
    return std::make_unique<ChangedFileSource>(bytes, c.mode, c.cutAt, c.chunk);
}
#else
std::unique_ptr<ByteSource> makeSource(std::span<const std::byte> bytes)
{
    return std::make_unique<MemorySource>(bytes);
}

std::unique_ptr<ByteSource> makeSideSource(std::span<const std::byte> bytes)
{
    return std::make_unique<MemorySource>(bytes);
}
#endif

// Threads of the side-by-side pass: an odd count, so that bands and windows
// split unevenly.
constexpr unsigned kPoolThreads = 3;

ThreadPool &pool()
{
    static ThreadPool shared(kPoolThreads);
    return shared;
}

struct Side {
    std::unique_ptr<GifDecoder> decoder;
    Canvas canvas;
};

Side openSide(std::span<const std::byte> bytes, const Limits &limits, PixelOrder order)
{
    Side side;
    ErrorInfo error;
    side.decoder = GifDecoder::open(makeSideSource(bytes), limits, &error);
    if (!side.decoder)
        return side;
    side.canvas = makeCanvas(*side.decoder, order, bytes.size() % 3);
    return side;
}

void checkSameCall(const DecodeResult &one, const DecodeResult &many, const Side &a, const Side &b)
{
    FUZZ_CHECK(one.status == many.status, int(one.status), int(many.status));
    FUZZ_CHECK(one.frameIndex == many.frameIndex, one.frameIndex, many.frameIndex);
    FUZZ_CHECK(one.dirty == many.dirty, one.dirty.width, many.dirty.width);
    FUZZ_CHECK(one.damage == many.damage);
    FUZZ_CHECK(a.decoder->frameCount() == b.decoder->frameCount(), a.decoder->frameCount(),
        b.decoder->frameCount());
    FUZZ_CHECK(a.decoder->warnings() == b.decoder->warnings(), a.decoder->warnings().size(),
        b.decoder->warnings().size());
    FUZZ_CHECK(a.canvas.bytes == b.canvas.bytes, one.frameIndex);
}

// The input decoded on one thread and on the pool side by side: frame by
// frame, then in far jumps (a third, two thirds, the end) on fresh decoders.
void compareWithThreads(std::span<const std::byte> bytes, const Limits &limits)
{
    const PixelOrder order = bytes.size() % 2 ? PixelOrder::RGBA : PixelOrder::BGRA;
    Side one = openSide(bytes, limits, order);
    Side many = openSide(bytes, limits, order);
    FUZZ_CHECK(bool(one.decoder) == bool(many.decoder));
    if (!one.decoder)
        return;
    many.decoder->setThreadPool(&pool());
    many.decoder->setTestHooks(TestHooks::everyPath());
    const std::uint64_t frameArea
        = std::max<std::uint64_t>(std::uint64_t(one.decoder->width()) * one.decoder->height(), 1);
    std::uint64_t pixelWork = 0;
    for (std::size_t call = 0; call < kMaxFramesPerPass && pixelWork < kMaxPixelWorkPerInput;
         ++call) {
        const DecodeResult a = one.decoder->decodeNext(one.canvas.view);
        const DecodeResult b = many.decoder->decodeNext(many.canvas.view);
        pixelWork += 2 * frameArea;
        checkSameCall(a, b, one, many);
        if (a.status != DecodeStatus::Ok)
            break;
    }

    Side jumpOne = openSide(bytes, limits, order);
    Side jumpMany = openSide(bytes, limits, order);
    FUZZ_CHECK(bool(jumpOne.decoder) == bool(jumpMany.decoder));
    if (!jumpOne.decoder)
        return;
    jumpMany.decoder->setThreadPool(&pool());
    jumpMany.decoder->setTestHooks(TestHooks::everyPath());
    const std::size_t frames = std::min(jumpOne.decoder->frameCount(), kMaxFramesPerPass);
    for (const std::size_t target : {frames / 3, 2 * frames / 3, frames}) {
        if (target < jumpOne.decoder->nextFrameIndex())
            continue;
        DecodeResult a;
        Rect dirty;
        do {
            a = jumpOne.decoder->decodeNext(jumpOne.canvas.view);
            dirty = unite(dirty, a.dirty);
            pixelWork += frameArea;
        } while (a.status == DecodeStatus::Ok && a.frameIndex < target);
        a.dirty = dirty;
        const DecodeResult b = jumpMany.decoder->decodeThrough(jumpMany.canvas.view, target);
        checkSameCall(a, b, jumpOne, jumpMany);
        if (a.status != DecodeStatus::Ok || pixelWork >= 2 * kMaxPixelWorkPerInput)
            break;
    }
}

// The scalar row writer and the portable LZW loop beside the ones the CPU
// runs fastest, streaming.
void compareRowWriters(std::span<const std::byte> bytes, const Limits &limits)
{
    const PixelOrder order = bytes.size() % 2 ? PixelOrder::BGRA : PixelOrder::RGBA;
    Side scalar = openSide(bytes, limits, order);
    Side best = openSide(bytes, limits, order);
    FUZZ_CHECK(bool(scalar.decoder) == bool(best.decoder));
    if (!scalar.decoder)
        return;
    TestHooks hooks;
    hooks.rowWriter = RowWriterPath::Scalar;
    hooks.portableLzw = true;
    scalar.decoder->setTestHooks(hooks);
    hooks.rowWriter = RowWriterPath::Best;
    hooks.portableLzw = false;
    hooks.streamingStores = true;
    best.decoder->setTestHooks(hooks);
    const std::uint64_t frameArea = std::max<std::uint64_t>(
        std::uint64_t(scalar.decoder->width()) * scalar.decoder->height(), 1);
    std::uint64_t pixelWork = 0;
    for (std::size_t call = 0; call < kMaxFramesPerPass && pixelWork < kMaxPixelWorkPerInput;
         ++call) {
        const DecodeResult a = scalar.decoder->decodeNext(scalar.canvas.view);
        const DecodeResult b = best.decoder->decodeNext(best.canvas.view);
        pixelWork += 2 * frameArea;
        checkSameCall(a, b, scalar, best);
        if (a.status != DecodeStatus::Ok)
            break;
    }
}

void fuzzOne(std::span<const std::byte> bytes)
{
    Limits limits;
    limits.maxCanvasPixels = kMaxCanvasPixels;
    limits.memoryBudgetBytes = kBudgetBytes;
    limits.maxFileBytes = 64 * Limits::kMiB;

    ErrorInfo error;
    std::unique_ptr<GifDecoder> decoder = GifDecoder::open(makeSource(bytes), limits, &error);
    if (!decoder) {
        FUZZ_CHECK(error.code != Error::None);
        FUZZ_CHECK(!error.message().empty());
        return;
    }
    FUZZ_CHECK(error.code == Error::None, static_cast<unsigned>(error.code));

    const std::uint32_t width = decoder->width();
    const std::uint32_t height = decoder->height();
    FUZZ_CHECK(std::uint64_t(width) * height <= kMaxCanvasPixels, width, height);
    const std::size_t openedFrames = decoder->frameCount();
    FUZZ_CHECK(openedFrames >= 1);
    FUZZ_CHECK(decoder->nextFrameIndex() == 0, decoder->nextFrameIndex());

    for (std::size_t i = 0; i < openedFrames; ++i) {
        const FrameInfo &info = decoder->frame(i);
        FUZZ_CHECK(info.disposalRaw <= 7, i, info.disposalRaw);
        FUZZ_CHECK(info.transparentIndex >= -1 && info.transparentIndex <= 255, i);
    }

    const std::uint64_t frameArea = std::max<std::uint64_t>(std::uint64_t(width) * height, 1);
    std::uint64_t pixelWork = 0;
    const PixelOrder firstOrder = bytes.size() % 2 ? PixelOrder::BGRA : PixelOrder::RGBA;
    Canvas canvas = makeCanvas(*decoder, firstOrder, bytes.size() % 3);
    const bool dirtyCheck = std::uint64_t(width) * height <= kMaxPixelsForDirtyCheck;
    std::vector<std::byte> before;

    // First pass: every frame, in order.
    std::vector<std::uint64_t> hashes;
    std::size_t frameCount = openedFrames;
    std::size_t expected = 0;
    bool ended = false;
    std::optional<std::uint32_t> damagedAt;
    while (expected < kMaxFramesPerPass && pixelWork < kMaxPixelWorkPerInput) {
        if (dirtyCheck)
            before = canvas.bytes;
        const DecodeResult result = decoder->decodeNext(canvas.view);
        pixelWork += frameArea;

        const std::size_t countNow = decoder->frameCount();
        FUZZ_CHECK(countNow <= frameCount, countNow, frameCount);
        frameCount = countNow;

        if (result.status == DecodeStatus::End || result.status == DecodeStatus::Failed) {
            ended = true;
            break;
        }
        FUZZ_CHECK(result.frameIndex == expected, result.frameIndex, expected);
        FUZZ_CHECK(result.frameIndex < frameCount, result.frameIndex, frameCount);
        // A damaged frame is the last, and the damage names it.
        if (result.damage) {
            FUZZ_CHECK(
                result.status == DecodeStatus::LastFrame, static_cast<unsigned>(result.status));
            FUZZ_CHECK(
                result.damage->frame == result.frameIndex, result.damage->frame, result.frameIndex);
            damagedAt = result.frameIndex;
        }
        const Rect &dirty = result.dirty;
        FUZZ_CHECK(
            dirty.left <= width && dirty.width <= width - dirty.left, dirty.left, dirty.width);
        FUZZ_CHECK(
            dirty.top <= height && dirty.height <= height - dirty.top, dirty.top, dirty.height);
        checkDirtyPixels(canvas.view, dirty);
        if (dirtyCheck && expected > 0)
            checkOutsideDirtyUnchanged(canvas.view, before, dirty);
        if (expected < kRewindFrames)
            hashes.push_back(hashCanvas(canvas.view));
        ++expected;
        FUZZ_CHECK(decoder->nextFrameIndex() == expected, decoder->nextFrameIndex(), expected);
        if (result.status == DecodeStatus::LastFrame) {
            FUZZ_CHECK(frameCount == expected, frameCount, expected);
            ended = true;
            break;
        }
    }
    if (ended) {
        // Once at the end the decoder stays there until rewound.
        for (int i = 0; i < 2; ++i) {
            const DecodeResult again = decoder->decodeNext(canvas.view);
            FUZZ_CHECK(again.status == DecodeStatus::End || again.status == DecodeStatus::Failed,
                static_cast<unsigned>(again.status));
            FUZZ_CHECK(decoder->frameCount() <= frameCount);
        }
    }
    for (const Warning &warning : decoder->warnings()) {
        FUZZ_CHECK(warning.frame <= openedFrames, warning.frame, openedFrames);
        FUZZ_CHECK(!warning.message().empty());
    }

    // Second pass after rewind, in the other pixel order, into a fresh junk
    // canvas: the first frames must come out the same.
    decoder->rewind();
    FUZZ_CHECK(decoder->nextFrameIndex() == 0, decoder->nextFrameIndex());
    const PixelOrder secondOrder
        = firstOrder == PixelOrder::RGBA ? PixelOrder::BGRA : PixelOrder::RGBA;
    Canvas second = makeCanvas(*decoder, secondOrder, 0);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        const DecodeResult result = decoder->decodeNext(second.view);
        FUZZ_CHECK(decoder->frameCount() <= frameCount);
        if (result.status == DecodeStatus::End || result.status == DecodeStatus::Failed) {
#ifdef QUORVEL_FUZZ_FAULTY_SOURCE
            break; // the source may have broken since the first pass
#else
            fuzzFail(kFuzzTarget, "rewound decoder ended early", i, hashes.size());
#endif
        }
        FUZZ_CHECK(result.frameIndex == i, result.frameIndex, i);
#ifndef QUORVEL_FUZZ_FAULTY_SOURCE
        FUZZ_CHECK(hashCanvas(second.view) == hashes[i], i);
        // Damage ends the animation at the same frame on every play.
        FUZZ_CHECK(result.damage.has_value() == (damagedAt == i), i);
#endif
    }

    compareWithThreads(bytes, limits);
    compareRowWriters(bytes, limits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzOne(std::span(reinterpret_cast<const std::byte *>(data), size));
    return 0;
}
