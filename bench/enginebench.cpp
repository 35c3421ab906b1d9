// SPDX-License-Identifier: MIT
#include "enginebench.h"

#include "decoderrunner.h"
#include "gifencoder.h"
#include "inputfile.h"
#include "jsontext.h"

#include "engine/compositing/compositor.h"
#include "engine/io/bytesource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <unistd.h>

namespace quorvel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock never jumps back when the system time is set. The figure includes the call through
// std::function, which is why short works are repeated inside one call.
double nanosecondsOf(const std::function<void()> &work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Takes a copy because it sorts. An even count averages the middle two: {3, 1, 2, 10} gives 2.5.
// An empty list gives 0 instead of reading past the end.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs each of works in turns, samples times each, each round starting with
// the next work (so that none always follows the same one, whose data it
// would find in the caches or not); each sample repeats its work until it
// has taken about minNs. Returns the median ns of one run of each.
std::vector<double> interleaved(
    const std::vector<std::function<void()>> &works, int samples, double minNs)
{
    // Doubles the count until one batch reaches minNs. A 30 us work with minNs 2e6 stops at 128
    // repeats, as 64 take only 1.92 ms. With minNs 0 the first batch always suffices and the count
    // stays 1. The cap of 1 << 20 ends the search for a work too short to measure. These trial
    // batches also warm the work up before its first sample.
    const auto repeatsFor = [&](const std::function<void()> &work) {
        int repeats = 1;
        while (nanosecondsOf([&] {
            for (int i = 0; i < repeats; ++i)
                work();
        }) < minNs
            && repeats < (1 << 20))
            repeats *= 2;
        return repeats;
    };
    std::vector<int> repeats;
    for (const auto &work : works)
        repeats.push_back(repeatsFor(work));
    std::vector<std::vector<double>> times(works.size());
    for (int s = 0; s < samples; ++s) {
        for (std::size_t k = 0; k < works.size(); ++k) {
            // With three works the rounds run 0 1 2, then 1 2 0, then 2 0 1. Times are filed under
            // w, not k, so the medians come back in the order of works.
            const std::size_t w = (k + std::size_t(s)) % works.size();
            times[w].push_back(nanosecondsOf([&] {
                for (int i = 0; i < repeats[w]; ++i)
                    works[w]();
            }) / repeats[w]);
        }
    }
    std::vector<double> medians;
    for (const std::vector<double> &t : times)
        medians.push_back(median(t));
    return medians;
}

// The two-work form, for callers that unpack the result: first belongs to a, second to b.
std::pair<double, double> interleaved(
    const std::function<void()> &a, const std::function<void()> &b, int samples, double minNs)
{
    const std::vector<double> medians = interleaved({a, b}, samples, minNs);
    return {medians[0], medians[1]};
}

// The bytes are held in memory so that no file access falls into the timed runs.
struct EmoteFile {
    std::string label;
    std::vector<std::uint8_t> bytes;
};

// A width x height animation of frames frames: a full first frame, then
// deltas with a transparent index over a moving square, as emotes are made.
std::vector<std::uint8_t> makeEmote(std::uint16_t width, std::uint16_t height, int frames)
{
    // Indices 0 to 61 are drawn and 63 is kept for transparency. The products wrap at 256, so the
    // blue of entry 7 is 259 - 256 = 3.
    std::vector<Rgb> palette(64);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {std::uint8_t(i * 4), std::uint8_t(255 - i * 4), std::uint8_t(i * 37)};
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    if (!out)
        return {};
    // Seeded from the size alone, so each run of the bench times the same pixels: 28 x 28 always
    // starts from 3696.
    std::mt19937 random(width * 131 + height);
    {
        GifEncoder encoder(out, width, height, palette, 0);
        std::vector<std::uint8_t> indices(std::size_t(width) * height);
        for (int n = 0; n < frames; ++n) {
            for (std::uint16_t y = 0; y < height; ++y) {
                for (std::uint16_t x = 0; x < width; ++x) {
                    // The square's centre moves three pixels a frame and wraps at the width. In
                    // frame 1 of 28 x 28 it is at x = 3, y = 14, so the square covers x 0 to 9 and
                    // y 8 to 20.
                    const bool inSquare = std::abs(int(x) - (n * 3) % width) < width / 4
                        && std::abs(int(y) - height / 2) < height / 4;
                    // Diagonal bands of 4 x 4 blocks that shift by one index each frame; about one
                    // pixel in eight is then replaced by noise, which keeps the LZW data from
                    // being one long regular pattern.
                    std::uint8_t value = std::uint8_t((x / 4 + y / 4 + n) % 62);
                    if (random() % 8 == 0)
                        value = std::uint8_t(random() % 62);
                    // After the first frame, pixels outside the square become 63, the transparent
                    // index, and leave the earlier canvas showing.
                    indices[std::size_t(y) * width + x] = n == 0 || inSquare ? value : 63;
                }
            }
            EncoderFrame frame;
            frame.width = width;
            frame.height = height;
            frame.indices = indices;
            frame.delayCs = 4;
            frame.transparentIndex = n == 0 ? -1 : 63;
            encoder.addFrame(frame);
        }
        encoder.finish();
    }
    // open_memstream settles buffer and size only on a flush or close, so the copy has to come
    // after this. The encoder's scope ends first because it writes to out. The buffer itself is
    // ours to free.
    std::fclose(out);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Reads the screen size from the GIF header, two little-endian 16-bit values at offsets 6 and 8.
// The limit is on the area, so 320 x 80 passes too. The largest product, 65535 * 65535, still fits
// 32 unsigned bits.
bool isEmoteSized(const std::vector<std::uint8_t> &gif)
{
    if (gif.size() < 10)
        return false;
    const unsigned width = gif[6] | (gif[7] << 8);
    const unsigned height = gif[8] | (gif[9] << 8);
    return width * height <= 160 * 160;
}

std::string emoteFigures(const std::vector<std::string> &corpusFiles, bool shortMode)
{
    std::vector<EmoteFile> files;
    for (const std::string &path : corpusFiles) {
        std::string error;
        std::vector<std::uint8_t> bytes = InputFile::read(path, &error);
        // An empty or truncated read fails the size check and drops out here. For a path without a
        // slash, rfind gives npos, and npos + 1 is 0, so the whole path becomes the label.
        if (isEmoteSized(bytes))
            files.push_back({path.substr(path.rfind('/') + 1), std::move(bytes)});
    }
    // These give the section something to time even when the corpus has no small files.
    const struct {
        std::uint16_t width, height;
        int frames;
    } generated[]
        = {{28, 28, 1}, {36, 28, 1}, {28, 28, 8}, {64, 64, 12}, {112, 112, 16}, {160, 160, 24}};
    for (const auto &g : generated) {
        files.push_back({"generated " + std::to_string(g.width) + "x" + std::to_string(g.height)
                + " " + std::to_string(g.frames) + (g.frames == 1 ? " frame" : " frames"),
            makeEmote(g.width, g.height, g.frames)});
    }
    std::printf("\nemote-sized files (160 x 160 pixels or fewer), open + all frames, median of "
                "%d interleaved samples; ours reopens one decoder (GifDecoder::reopen), \"new\" "
                "opens a decoder for each run:\n",
        shortMode ? 3 : 11);
    // The runners live across all files, so their buffers are already grown when a later file
    // comes.
    const std::unique_ptr<DecoderRunner> ours = DecoderRunner::create("ours-reused");
    const std::unique_ptr<DecoderRunner> fresh = DecoderRunner::create("ours");
    const std::unique_ptr<DecoderRunner> giflib = DecoderRunner::create("giflib");
    double logOurs = 0, logFresh = 0, logGiflib = 0;
    int counted = 0;
    std::string json = "[";
    // Points into files, which must not grow from here on.
    std::vector<const EmoteFile *> decoded;
    for (const EmoteFile &file : files) {
        std::string error;
        // One untimed run with each decoder. A file that any of them refuses is left out for all
        // three, so the means compare the same set.
        if (ours->run(file.bytes, nullptr, &error) < 0
            || fresh->run(file.bytes, nullptr, &error) < 0
            || giflib->run(file.bytes, nullptr, &error) < 0)
            continue;
        decoded.push_back(&file);
        // The order here fixes the meaning of ns: 0 the reopened decoder, 1 a new one, 2 giflib.
        const std::vector<double> ns
            = interleaved({[&] { ours->run(file.bytes, nullptr, &error); },
                              [&] { fresh->run(file.bytes, nullptr, &error); },
                              [&] { giflib->run(file.bytes, nullptr, &error); }},
                shortMode ? 3 : 11, shortMode ? 2e5 : 2e6);
        std::printf("  %-52.52s %8.2f us  new %8.2f us  giflib %8.2f us  x%.2f\n",
            file.label.c_str(), ns[0] / 1e3, ns[1] / 1e3, ns[2] / 1e3, ns[2] / ns[0]);
        // Sums of logarithms give the geometric mean: 10 us and 1000 us average to 100 us, not
        // 505, so the largest file does not decide the result.
        logOurs += std::log(ns[0]);
        logFresh += std::log(ns[1]);
        logGiflib += std::log(ns[2]);
        ++counted;
        json += std::string(counted > 1 ? ", " : "") + "{\"file\": " + JsonText::quote(file.label)
            + ", \"ours_us\": " + JsonText::number(ns[0] / 1e3)
            + ", \"new_decoder_us\": " + JsonText::number(ns[1] / 1e3)
            + ", \"giflib_us\": " + JsonText::number(ns[2] / 1e3) + "}";
    }
    json += "]";
    // With no file counted the means would divide by zero; the JSON is then an empty array.
    if (counted > 0) {
        std::printf("emote files: open + all frames %.2f us (giflib %.2f us), geomean of %d "
                    "files\n",
            std::exp(logOurs / counted) / 1e3, std::exp(logGiflib / counted) / 1e3, counted);
        // The files one after another, as a list of emotes is drawn: the
        // reused decoder meets a different file each time.
        const auto all = [&](DecoderRunner &runner) {
            std::string error;
            for (const EmoteFile *file : decoded)
                runner.run(file->bytes, nullptr, &error);
        };
        // One run of each work is now a pass over all decoded files, so pass holds times for the
        // whole list, not per file.
        const std::vector<double> pass
            = interleaved({[&] { all(*ours); }, [&] { all(*fresh); }, [&] { all(*giflib); }},
                shortMode ? 3 : 11, shortMode ? 2e5 : 2e6);
        std::printf("  a new decoder for each file: %.2f us geomean; the %d files one after "
                    "another: %.1f us (new decoders %.1f us, giflib %.1f us)\n",
            std::exp(logFresh / counted) / 1e3, counted, pass[0] / 1e3, pass[1] / 1e3,
            pass[2] / 1e3);
    }
    return json;
}

// One full opaque frame of random indices written row by row onto a
// width x height canvas, against a memcpy of the same canvas bytes: the
// engine's own choice of row writer first, then each path forced.
std::string compositingFigure(std::uint32_t width, std::uint32_t height, bool shortMode)
{
    using namespace quorvel::core;
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgb(3 * 256);
    for (std::uint8_t &v : rgb)
        v = std::uint8_t(random());
    // The decoder hands rows over fresh from its LZW output, in cache: a few
    // rows of indices are reused for every row of the canvas.
    constexpr std::uint32_t kIndexRows = 16;
    // Row y of the canvas takes index row y % 16; row 35, for example, reads row 3.
    std::vector<std::uint8_t> indices(std::size_t(width) * kIndexRows);
    for (std::uint8_t &v : indices)
        v = std::uint8_t(random());
    const std::size_t stride = std::size_t(width) * 4;
    const std::size_t bytes = stride * height;
    // Both vectors are filled here, so their pages are mapped before timing and neither side pays
    // for first touches.
    std::vector<std::byte> canvas(bytes), copySource(bytes, std::byte{1});
    const double pixels = double(width) * height;
    // The nameless entry has to stay first: short mode stops at the first named one, and only the
    // nameless one opens the JSON object that the return closes.
    const struct {
        const char *name;
        RowWriterPath path;
        bool stream;
    } variants[] = {{nullptr, RowWriterPath::Best, false}, {"scalar", RowWriterPath::Scalar, false},
        {"sse2", RowWriterPath::Sse2, false}, {"sse2 streaming", RowWriterPath::Sse2, true},
        {"avx2", RowWriterPath::Avx2, false}, {"avx2 streaming", RowWriterPath::Avx2, true}};
    std::string json;
    std::string paths;
    for (const auto &variant : variants) {
        if (shortMode && variant.name)
            break;
        // A new compositor for each variant, so that no forced path carries over to the next.
        Compositor compositor;
        compositor.setRowWriter(variant.path, variant.stream);
        compositor.setPalette(rgb.data(), 256, PixelOrder::RGBA);
        compositor.setTransparentIndex(-1);
        // The memcpy is timed again beside every variant, so each ratio compares times from the
        // same rounds. On 4000 x 3000 one run writes 48,000,000 bytes; 6 ms for it would be 0.5 ns
        // per pixel.
        const auto [writeNs, copyNs] = interleaved(
            [&] {
                for (std::uint32_t y = 0; y < height; ++y)
                    compositor.writeRow(canvas.data() + y * stride,
                        indices.data() + std::size_t(y % kIndexRows) * width, width);
            },
            [&] { std::memcpy(canvas.data(), copySource.data(), bytes); }, shortMode ? 3 : 15,
            shortMode ? 1e7 : 5e7);
        if (!variant.name) {
            std::printf("compositing ns per pixel on %u x %u: %.3f (memcpy of the canvas bytes "
                        "%.3f, x%.2f)\n",
                width, height, writeNs / pixels, copyNs / pixels, writeNs / copyNs);
            json = "{\"width\": " + std::to_string(width)
                + ", \"height\": " + std::to_string(height)
                + ", \"ns_per_pixel\": " + JsonText::number(writeNs / pixels)
                + ", \"memcpy_ns_per_pixel\": " + JsonText::number(copyNs / pixels);
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "%s%s %.3f (x%.2f)", paths.empty() ? "" : ", ",
                variant.name, writeNs / pixels, writeNs / copyNs);
            paths += text;
        }
    }
    if (!paths.empty())
        std::printf("  each path forced: %s\n", paths.c_str());
    return json + "}";
}

// The engine's whole-file preload against read() of the same file from the
// page cache into a buffer that is already mapped.
std::string preloadFigure(const std::string &cacheDir, bool shortMode)
{
    // Decimal megabytes, to match the "per 100 MB" of the figure.
    const std::size_t size = (shortMode ? 24 : 100) * std::size_t(1000 * 1000);
    const std::string path = cacheDir + "/preload-probe.bin";
    {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 7);
        std::FILE *out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::printf("preload: skipped (cannot write %s)\n", path.c_str());
            // A JSON null keeps the object that run builds valid.
            return "null";
        }
        // The last write is cut to what remains: 100,000,000 bytes take 95 full blocks and one of
        // 385,280. Writing the file also leaves it in the page cache, memory permitting.
        for (std::size_t done = 0; done < size; done += block.size())
            std::fwrite(block.data(), 1, std::min(block.size(), size - done), out);
        std::fclose(out);
    }
    // Filling the buffer maps its pages now, so the read side is timed for the copy alone.
    std::vector<char> buffer(size, 1);
    std::size_t sink = 0;
    // Called with minNs 0, so each sample is a single load. The source is released inside the
    // lambda, which puts its teardown into the preload time.
    const auto [preloadNs, readNs] = interleaved(
        [&] {
            core::ErrorInfo error;
            auto source = core::openFile(path, core::FileMode::Preload, core::Limits{}, &error);
            sink += source ? source->size() : 0;
        },
        [&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            std::size_t done = 0;
            while (fd >= 0 && done < size) {
                // read may return less than asked for, so it is repeated until the file is
                // complete, ends early or fails.
                const ssize_t got = ::read(fd, buffer.data() + done, size - done);
                if (got <= 0)
                    break;
                done += std::size_t(got);
            }
            if (fd >= 0)
                ::close(fd);
            sink += done;
        },
        shortMode ? 3 : 9, 0);
    std::remove(path.c_str());
    // Scales to 100 MB and turns ns into ms: 6e6 ns for the 24 MB file is 6 ms, times 100 / 24
    // gives 25 ms.
    const double per100 = 1e8 / double(size) / 1e6;
    std::printf("preload: %.1f ms per 100 MB (read from the page cache %.1f ms, x%.2f)%s\n",
        preloadNs * per100, readNs * per100, preloadNs / readNs, sink == 0 ? " READ NOTHING" : "");
    return "{\"ms_per_100MB\": " + JsonText::number(preloadNs * per100)
        + ", \"page_cache_ms_per_100MB\": " + JsonText::number(readNs * per100) + "}";
}

} // namespace

// Each part prints its own lines while it runs and returns a JSON fragment, so the order of these
// statements is the order of the report. cacheDir must exist and be writable, or the preload
// figure is null.
std::string EngineBench::run(
    const std::vector<std::string> &corpusFiles, const std::string &cacheDir, bool shortMode)
{
    std::string json = "{\"emote\": " + emoteFigures(corpusFiles, shortMode);
    std::printf("\n");
    // The canvases take 48 MB and about 0.5 MB, one beyond most CPU caches and one that can fit in
    // them.
    json += ", \"compositing\": [" + compositingFigure(4000, 3000, shortMode);
    json += ", " + compositingFigure(480, 270, shortMode) + "]";
    json += ", \"preload\": " + preloadFigure(cacheDir, shortMode) + "}";
    return json;
}

} // namespace quorvel::bench
