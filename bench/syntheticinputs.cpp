// SPDX-License-Identifier: MIT
#include "syntheticinputs.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace quorvel::bench {

namespace {

// splitmix64: a small, fast, well-mixed generator; seeded per frame so any
// frame can be made again without making the ones before it.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : state_(seed)
    {
    }
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }

private:
    std::uint64_t state_;
};

std::uint64_t seedFor(const SceneSpec &scene, std::uint32_t frame)
{
    return std::hash<std::string>{}(scene.name) * 1000003u + frame;
}

// Gradient plus noise: smooth enough to compress somewhat, noisy enough to
// give the LZW decoder long runs of short strings, as photographs do.
void fillPhoto(std::uint8_t *out, int width, int height, int phase, int noise, Random &random)
{
    const int span = 2 * noise + 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = out + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int base = (x * 3 + y * 2) / 8 + phase;
            const int value = base + (noise > 0 ? random.below(span) - noise : 0);
            row[x] = static_cast<std::uint8_t>(value & 0xFF);
        }
    }
}

std::string verdictPath(const std::string &path)
{
    return path + ".verdict";
}

int readFromFile(GifFileType *gif, GifByteType *out, int count)
{
    return static_cast<int>(std::fread(
        out, 1, static_cast<std::size_t>(count), static_cast<std::FILE *>(gif->UserData)));
}

} // namespace

std::vector<SceneSpec> SyntheticInputs::scenes(bool shortMode)
{
    std::vector<SceneSpec> list;
    auto add = [&](SceneSpec spec) { list.push_back(std::move(spec)); };
    if (shortMode) {
        add({"gen-noise-200x200x10.gif", SceneKind::Photo, 200, 200, 10, 4, false, 12});
        add({"gen-still-800x600.gif", SceneKind::Photo, 800, 600, 1, 0, false, 12});
        add({"gen-regions-320x240x50.gif", SceneKind::Regions, 320, 240, 50, 4, false, 12});
        add({"gen-interlaced-320x240x5.gif", SceneKind::Photo, 320, 240, 5, 4, true, 12});
        add({"gen-sprite-480x270x25.gif", SceneKind::Sprite, 480, 270, 25, 4, false, 12,
            InputUse::Both});
        add({"gen-dense-480x270x25.gif", SceneKind::Photo, 480, 270, 25, 4, false, 12,
            InputUse::Both});
        add({"gen-big-320x320x200.gif", SceneKind::Photo, 320, 320, 200, 4, false, 40,
            InputUse::Playback});
        add({"gen-timing-48x48x50.gif", SceneKind::Photo, 48, 48, 50, 2, false, 2,
            InputUse::Playback});
        add({"gen-small-1mb.gif", SceneKind::Photo, 200, 200, 20, 4, false, 40,
            InputUse::Playback});
        add({"gen-once-64x48x10.gif", SceneKind::Photo, 64, 48, 10, 2, false, 4, InputUse::Playback,
            false});
        add({"gen-huge-4000x3000x8.gif", SceneKind::Photo, 4000, 3000, 8, 10, false, 0,
            InputUse::Playback});
    } else {
        add({"gen-noise-1000x1000x100.gif", SceneKind::Photo, 1000, 1000, 100, 4, false, 12});
        add({"gen-still-4000x3000.gif", SceneKind::Photo, 4000, 3000, 1, 0, false, 12});
        add({"gen-regions-320x240x500.gif", SceneKind::Regions, 320, 240, 500, 4, false, 12});
        add({"gen-interlaced-1000x750x20.gif", SceneKind::Photo, 1000, 750, 20, 4, true, 12});
        add({"gen-sprite-480x270x250.gif", SceneKind::Sprite, 480, 270, 250, 4, false, 12,
            InputUse::Both});
        add({"gen-dense-480x270x250.gif", SceneKind::Photo, 480, 270, 250, 4, false, 12,
            InputUse::Both});
        add({"gen-big-288x288x2000.gif", SceneKind::Photo, 288, 288, 2000, 4, false, 40,
            InputUse::Playback});
        add({"gen-timing-48x48x1000.gif", SceneKind::Photo, 48, 48, 1000, 2, false, 2,
            InputUse::Playback});
        add({"gen-small-1mb.gif", SceneKind::Photo, 200, 200, 20, 4, false, 40,
            InputUse::Playback});
        add({"gen-once-64x48x10.gif", SceneKind::Photo, 64, 48, 10, 2, false, 4, InputUse::Playback,
            false});
        // Every pixel changes from frame to frame (the gradient moves), and
        // without noise the file stays small.
        add({"gen-huge-4000x3000x50.gif", SceneKind::Photo, 4000, 3000, 50, 10, false, 0,
            InputUse::Playback});
    }
    return list;
}

std::vector<Rgb> SyntheticInputs::globalPalette()
{
    std::vector<Rgb> palette(256);
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
            static_cast<std::uint8_t>((i * 3 + 40) & 0xFF), static_cast<std::uint8_t>(255 - i)};
    }
    return palette;
}

void SyntheticInputs::makeFrame(const SceneSpec &scene, std::uint32_t index, Frame &out)
{
    Random random(seedFor(scene, index));
    EncoderFrame &header = out.header;
    header = {};
    header.delayCs = scene.delayCs;
    header.interlaced = scene.interlaced;
    header.disposal = 1;
    out.localPalette.clear();

    const bool full = scene.kind == SceneKind::Photo || index == 0;
    if (full) {
        header.width = scene.width;
        header.height = scene.height;
    } else if (scene.kind == SceneKind::Regions) {
        header.width
            = static_cast<std::uint16_t>(std::min<int>(scene.width, 16 + random.below(49)));
        header.height
            = static_cast<std::uint16_t>(std::min<int>(scene.height, 12 + random.below(37)));
        header.left = static_cast<std::uint16_t>(random.below(scene.width - header.width + 1));
        header.top = static_cast<std::uint16_t>(random.below(scene.height - header.height + 1));
        static constexpr std::uint8_t kDisposals[] = {1, 2, 3, 0};
        header.disposal = kDisposals[index % 4];
        if (index % 2 == 1)
            header.transparentIndex = 255;
        if (index % 5 == 0) {
            out.localPalette = globalPalette();
            std::rotate(
                out.localPalette.begin(), out.localPalette.begin() + 85, out.localPalette.end());
        }
    } else {
        // A sprite of about a tenth of the canvas, sliding along a diagonal.
        header.width = static_cast<std::uint16_t>(scene.width * 316 / 1000);
        header.height = static_cast<std::uint16_t>(scene.height * 316 / 1000);
        const int rangeX = scene.width - header.width;
        const int rangeY = scene.height - header.height;
        const int step = static_cast<int>(index) * 7;
        header.left = static_cast<std::uint16_t>(rangeX > 0 ? step % (2 * rangeX) : 0);
        if (header.left > rangeX)
            header.left = static_cast<std::uint16_t>(2 * rangeX - header.left);
        header.top = static_cast<std::uint16_t>(rangeY > 0 ? (step / 2) % (rangeY + 1) : 0);
    }

    out.indices.resize(static_cast<std::size_t>(header.width) * header.height);
    fillPhoto(out.indices.data(), header.width, header.height, static_cast<int>(index) * 5,
        scene.noise, random);
    if (header.transparentIndex >= 0) {
        // Holes where the canvas below shows through: every third pixel of a
        // checker pattern.
        for (std::size_t i = 0; i < out.indices.size(); i += 3)
            out.indices[i] = static_cast<std::uint8_t>(header.transparentIndex);
    }
    header.indices = out.indices;
    header.localPalette = out.localPalette;
}

std::string SyntheticInputs::ensure(
    const SceneSpec &scene, const std::string &folder, std::string *error)
{
    namespace fs = std::filesystem;
    const std::string path = (fs::path(folder) / scene.name).string();
    std::error_code ignored;
    if (fs::exists(path, ignored) && fs::exists(verdictPath(path), ignored))
        return path;

    fs::create_directories(folder, ignored);
    const std::string partial = path + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        *error = "cannot write " + partial;
        return {};
    }
    const std::vector<Rgb> palette = globalPalette();
    GifEncoder encoder(file, scene.width, scene.height, palette,
        scene.frames > 1 && scene.loops ? std::optional<std::uint16_t>(0) : std::nullopt);
    Frame frame;
    for (std::uint32_t i = 0; i < scene.frames; ++i) {
        makeFrame(scene, i, frame);
        encoder.addFrame(frame.header);
    }
    const bool written = encoder.finish();
    std::fclose(file);
    if (!written) {
        *error = "write failed for " + partial;
        fs::remove(partial, ignored);
        return {};
    }
    fs::rename(partial, path, ignored);
    const std::string verdict = verifyWithGiflib(scene, path);
    std::ofstream(verdictPath(path)) << verdict;
    return path;
}

std::string SyntheticInputs::cachedVerdict(const SceneSpec &, const std::string &path)
{
    std::ifstream in(verdictPath(path));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string SyntheticInputs::verifyWithGiflib(const SceneSpec &scene, const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "cannot open " + path;
    int status = 0;
    GifFileType *gif = DGifOpen(file, readFromFile, &status);
    if (!gif) {
        std::fclose(file);
        return std::string("giflib cannot open it: ") + GifErrorString(status);
    }
    std::string verdict;
    Frame expected;
    std::vector<std::uint8_t> decoded;
    std::uint32_t frameIndex = 0;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    while (verdict.empty()) {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            verdict = "giflib read error before the trailer";
            break;
        }
        if (record == TERMINATE_RECORD_TYPE)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                verdict = "giflib cannot read an extension";
                break;
            }
            while (block && verdict.empty()) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    verdict = "giflib cannot read an extension block";
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            verdict = "giflib cannot read image descriptor " + std::to_string(frameIndex);
            break;
        }
        if (frameIndex >= scene.frames) {
            verdict = "more frames than written";
            break;
        }
        makeFrame(scene, frameIndex, expected);
        const GifImageDesc &desc = gif->Image;
        const EncoderFrame &want = expected.header;
        if (desc.Left != want.left || desc.Top != want.top || desc.Width != want.width
            || desc.Height != want.height || desc.Interlace != want.interlaced) {
            verdict = "frame " + std::to_string(frameIndex) + ": descriptor differs";
            break;
        }
        decoded.assign(expected.indices.size(), 0);
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes && verdict.empty(); ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0;
            const int step = desc.Interlace ? kStep[pass] : 1;
            for (int row = start; row < desc.Height; row += step) {
                if (DGifGetLine(gif, decoded.data() + static_cast<std::ptrdiff_t>(row) * desc.Width,
                        desc.Width)
                    == GIF_ERROR) {
                    verdict = "frame " + std::to_string(frameIndex) + ": giflib LZW error";
                    break;
                }
            }
        }
        if (verdict.empty() && decoded != expected.indices)
            verdict = "frame " + std::to_string(frameIndex) + ": indices differ";
        ++frameIndex;
    }
    if (verdict.empty() && frameIndex != scene.frames)
        verdict = "giflib found " + std::to_string(frameIndex) + " of "
            + std::to_string(scene.frames) + " frames";
    DGifCloseFile(gif, &status);
    std::fclose(file);
    return verdict;
}

} // namespace quorvel::bench
