// SPDX-License-Identifier: MIT
// Fuzz target for the growing source: the input is appended in pieces whose
// sizes the last two bytes choose (GIF decoders ignore bytes after the
// trailer), while a second thread reads what has arrived and checks it
// against the input. A decoder opened on the source at a point the seed
// chooses follows it as it grows: after each piece it scans on and draws
// every frame listed, and each frame it draws, up to the end, must equal
// that frame of the whole input (its pixels, dirty rectangle and damage),
// with no more warnings than the whole input has. Once complete, the source
// must decode exactly as the input in memory does: frames, results and
// warnings.
#include "engine/gif/gifdecoder.h"
#include "engine/io/growingsource.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace quorvel::core;

namespace {

constexpr const char *kFuzzTarget = "fuzz_growingsource";
constexpr std::uint64_t kMaxCanvasPixels = 256 * 1024;
constexpr std::size_t kMaxFrames = 200;
constexpr std::uint64_t kMaxPixelWork = 8ull * 1000 * 1000;

struct Frames {
    std::vector<std::vector<std::byte>> canvases;
    std::vector<DecodeResult> results;
    std::vector<Warning> warnings;
    std::size_t frameCount = 0;
    bool opened = false;
};

Frames decodeAll(std::unique_ptr<ByteSource> source, const Limits &limits)
{
    Frames out;
    ErrorInfo error;
    auto decoder = GifDecoder::open(std::move(source), limits, &error);
    if (!decoder)
        return out;
    out.opened = true;
    CanvasView view;
    view.width = decoder->width();
    view.height = decoder->height();
    view.stride = std::size_t(view.width) * 4;
    std::vector<std::byte> pixels(view.stride * view.height);
    view.pixels = pixels.empty() ? nullptr : pixels.data();
    const std::uint64_t area = std::max<std::uint64_t>(std::uint64_t(view.width) * view.height, 1);
    std::uint64_t work = 0;
    while (out.results.size() < kMaxFrames && work < kMaxPixelWork) {
        const DecodeResult result = decoder->decodeNext(view);
        work += area;
        if (result.status == DecodeStatus::End || result.status == DecodeStatus::Failed)
            break;
        out.results.push_back(result);
        out.canvases.push_back(pixels);
        if (result.status == DecodeStatus::LastFrame)
            break;
    }
    out.warnings = decoder->warnings();
    out.frameCount = decoder->frameCount();
    return out;
}

// A decoder that follows the source while it grows.
class Follower {
public:
    void open(const std::shared_ptr<GrowingSource> &source, const Limits &limits)
    {
        ErrorInfo error;
        decoder_ = GifDecoder::open(std::make_unique<SharedGrowingReader>(source), limits, &error);
        failed_ = !decoder_;
        drawListed();
    }
    void step()
    {
        if (!decoder_ || failed_)
            return;
        ErrorInfo error;
        decoder_->continueScan(~std::uint64_t(0), &error);
        failed_ = bool(error);
        drawListed();
    }
    bool opened() const { return decoder_ && !failed_; }
    const Frames &seen() const { return seen_; }
    const GifDecoder &decoder() const { return *decoder_; }

private:
    void drawListed()
    {
        if (!decoder_ || failed_ || stopped_ || decoder_->frameCount() == 0)
            return;
        if (!sized_) {
            sized_ = true;
            view_.width = decoder_->width();
            view_.height = decoder_->height();
            view_.stride = std::size_t(view_.width) * 4;
            pixels_.resize(view_.stride * view_.height);
            view_.pixels = pixels_.empty() ? nullptr : pixels_.data();
            area_ = std::max<std::uint64_t>(std::uint64_t(view_.width) * view_.height, 1);
        }
        while (seen_.results.size() < kMaxFrames && work_ < kMaxPixelWork) {
            const DecodeResult result = decoder_->decodeNext(view_);
            if (!result.drawn()) {
                stopped_ = result.status != DecodeStatus::NotYet;
                return;
            }
            work_ += area_;
            seen_.results.push_back(result);
            seen_.canvases.push_back(pixels_);
            if (result.status == DecodeStatus::LastFrame) {
                stopped_ = true;
                return;
            }
        }
        stopped_ = true;
    }

    std::unique_ptr<GifDecoder> decoder_;
    bool failed_ = false;
    bool stopped_ = false;
    bool sized_ = false;
    CanvasView view_;
    std::vector<std::byte> pixels_;
    std::uint64_t area_ = 1;
    std::uint64_t work_ = 0;
    Frames seen_;
};

void fuzzOne(std::span<const std::byte> bytes)
{
    Limits limits;
    limits.maxCanvasPixels = kMaxCanvasPixels;
    limits.memoryBudgetBytes = 64 * Limits::kMiB;
    limits.maxFileBytes = 16 * Limits::kMiB;
    if (bytes.size() < 3 || bytes.size() > limits.maxFileBytes)
        return;
    const unsigned seed
        = unsigned(bytes[bytes.size() - 1]) | unsigned(bytes[bytes.size() - 2]) << 8;
    const std::uint64_t cut = seed * bytes.size() / 65536;

    auto source = std::make_shared<GrowingSource>(bytes.size());
    std::atomic<bool> wrong{false};
    std::thread reader([&] {
        std::vector<std::byte> out(509);
        std::uint32_t state = seed | 1;
        for (;;) {
            const bool complete = source->end() == GrowingSource::End::Complete;
            const std::uint64_t arrived = source->size();
            if (arrived > 0) {
                state = state * 1664525u + 1013904223u;
                const std::uint64_t at = state % arrived;
                const std::int64_t got = source->readAt(at, out);
                if (got <= 0 || std::memcmp(out.data(), bytes.data() + at, std::size_t(got)) != 0)
                    wrong = true;
            }
            if (complete || wrong)
                return;
        }
    });

    // Pieces of 1 to 4096 bytes, chosen by the seed; the follower is opened
    // at the cut, on the source still open.
    Follower follower;
    std::uint32_t state = seed;
    std::size_t at = 0;
    bool following = false;
    while (at < bytes.size()) {
        state = state * 22695477u + 1u;
        const std::size_t n = std::min<std::size_t>(1 + (state >> 20) % 4096, bytes.size() - at);
        FUZZ_CHECK(source->append(bytes.subspan(at, n)) == GrowingSource::Appended::Yes, at, n);
        at += n;
        if (following) {
            follower.step();
        } else if (at >= cut) {
            following = true;
            follower.open(source, limits);
        }
    }
    source->finish(GrowingSource::End::Complete);
    if (!following)
        follower.open(source, limits);
    follower.step();
    reader.join();
    FUZZ_CHECK(!wrong);

    const Frames grown = decodeAll(std::make_unique<SharedGrowingReader>(source), limits);
    const Frames whole = decodeAll(std::make_unique<MemorySource>(bytes), limits);
    FUZZ_CHECK(grown.opened == whole.opened);
    FUZZ_CHECK(grown.frameCount == whole.frameCount, grown.frameCount, whole.frameCount);
    FUZZ_CHECK(
        grown.results.size() == whole.results.size(), grown.results.size(), whole.results.size());
    FUZZ_CHECK(grown.warnings == whole.warnings, grown.warnings.size(), whole.warnings.size());
    for (std::size_t i = 0; i < whole.results.size(); ++i) {
        FUZZ_CHECK(grown.results[i].status == whole.results[i].status, i);
        FUZZ_CHECK(grown.results[i].dirty == whole.results[i].dirty, i);
        FUZZ_CHECK(grown.results[i].damage == whole.results[i].damage, i);
        FUZZ_CHECK(grown.canvases[i] == whole.canvases[i], i);
    }
    // Followed as it grew: every frame as the whole input's, the last one
    // drawn before the scan knew it was the last reported as Ok.
    const Frames &seen = follower.seen();
    FUZZ_CHECK(follower.opened() == whole.opened);
    FUZZ_CHECK(
        seen.results.size() == whole.results.size(), seen.results.size(), whole.results.size());
    for (std::size_t i = 0; i < whole.results.size(); ++i) {
        const DecodeStatus got = seen.results[i].status;
        const DecodeStatus want = whole.results[i].status;
        FUZZ_CHECK(got == want || (got == DecodeStatus::Ok && want == DecodeStatus::LastFrame), i);
        FUZZ_CHECK(seen.results[i].dirty == whole.results[i].dirty, i);
        FUZZ_CHECK(seen.results[i].damage == whole.results[i].damage, i);
        FUZZ_CHECK(seen.canvases[i] == whole.canvases[i], i);
    }
    if (follower.opened()) {
        // Damage found while decoding ends the scan where it stands, so
        // warnings of later frames may never be found.
        for (const Warning &w : follower.decoder().warnings())
            FUZZ_CHECK(
                std::find(whole.warnings.begin(), whole.warnings.end(), w) != whole.warnings.end(),
                w.frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzOne(std::span(reinterpret_cast<const std::byte *>(data), size));
    return 0;
}
