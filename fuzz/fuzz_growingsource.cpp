// SPDX-License-Identifier: MIT
// Fuzz target for the growing source: the input is appended in pieces whose
// sizes the last two bytes choose (GIF decoders ignore bytes after the
// trailer), while a second thread reads what has arrived and checks it
// against the input. A decoder opened on the source before the end (reads
// past what arrived fail) must not break, and each frame it shows undamaged
// must equal that frame of the whole input; once complete, the source must
// decode exactly as the input in memory does: frames, results and warnings.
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

    // Pieces of 1 to 4096 bytes, chosen by the seed; the decoder opened at
    // the cut sees the source still open.
    Frames early;
    std::uint32_t state = seed;
    std::size_t at = 0;
    bool openedEarly = false;
    while (at < bytes.size()) {
        state = state * 22695477u + 1u;
        const std::size_t n = std::min<std::size_t>(1 + (state >> 20) % 4096, bytes.size() - at);
        FUZZ_CHECK(source->append(bytes.subspan(at, n)) == GrowingSource::Appended::Yes, at, n);
        at += n;
        if (!openedEarly && at >= cut) {
            openedEarly = true;
            early = decodeAll(std::make_unique<SharedGrowingReader>(source), limits);
        }
    }
    source->finish(GrowingSource::End::Complete);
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
    // Before the end: the frames shown undamaged are the input's own.
    for (std::size_t i = 0; i < early.results.size() && i < whole.results.size(); ++i) {
        if (early.results[i].damage)
            break;
        FUZZ_CHECK(early.canvases[i] == whole.canvases[i], i, early.results.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzOne(std::span(reinterpret_cast<const std::byte *>(data), size));
    return 0;
}
