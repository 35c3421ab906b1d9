// SPDX-License-Identifier: MIT
#include "giflibrunner.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvel::bench {

namespace {

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

int readFromMemory(GifFileType *gif, GifByteType *out, int count)
{
    auto *reader = static_cast<MemoryReader *>(gif->UserData);
    const std::size_t left = reader->bytes.size() - reader->position;
    const std::size_t take = std::min(left, static_cast<std::size_t>(std::max(count, 0)));
    std::memcpy(out, reader->bytes.data() + reader->position, take);
    reader->position += take;
    return static_cast<int>(take);
}

// An RGBA pixel as one word, bytes R, G, B, A in memory (little-endian).
constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return r | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) | 0xFF000000u;
}

struct Control {
    int disposal = 0;
    int transparent = -1;
};

// The last Graphic Control Extension before the image counts, as in browsers.
Control controlOf(const SavedImage &image)
{
    Control control;
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock &block = image.ExtensionBlocks[i];
        if (block.Function != GRAPHICS_EXT_FUNC_CODE || block.ByteCount < 4)
            continue;
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(block.Bytes);
        control.disposal = (bytes[0] >> 2) & 7;
        control.transparent = (bytes[0] & 1) ? bytes[3] : -1;
    }
    return control;
}

struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};

Area clip(const GifImageDesc &desc, int canvasWidth, int canvasHeight)
{
    Area area;
    area.left = std::min(desc.Left, canvasWidth);
    area.top = std::min(desc.Top, canvasHeight);
    area.width = std::max(0, std::min(desc.Left + desc.Width, canvasWidth) - area.left);
    area.height = std::max(0, std::min(desc.Top + desc.Height, canvasHeight) - area.top);
    return area;
}

} // namespace

long GiflibRunner::run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error)
{
    MemoryReader reader{gif, 0};
    int status = 0;
    GifFileType *file = DGifOpen(&reader, readFromMemory, &status);
    if (!file) {
        *error = std::string("DGifOpen: ") + GifErrorString(status);
        return -1;
    }
    int usable = 0;
    if (DGifSlurp(file) == GIF_OK) {
        usable = file->ImageCount;
    } else {
        // Damaged late in the file: the images before the one that failed are
        // complete and a careful user still shows them.
        usable = std::max(0, file->ImageCount - 1);
    }
    if (usable == 0) {
        *error = std::string("DGifSlurp: ") + GifErrorString(file->Error);
        DGifCloseFile(file, &status);
        return -1;
    }

    // The canvas grows to contain the first frame, as browsers do.
    const GifImageDesc &first = file->SavedImages[0].ImageDesc;
    const int width = std::max(file->SWidth, first.Left + first.Width);
    const int height = std::max(file->SHeight, first.Top + first.Height);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    if (canvas_.size() < pixels)
        canvas_.resize(pixels);
    std::fill_n(canvas_.begin(), pixels, 0u);

    std::array<std::uint32_t, 256> palette{};
    Area previousArea;
    int previousDisposal = 0;
    for (int index = 0; index < usable; ++index) {
        const SavedImage &image = file->SavedImages[index];
        // Undo the previous frame as its disposal asks.
        if (previousDisposal == 2) {
            for (int y = 0; y < previousArea.height; ++y) {
                std::fill_n(canvas_.begin()
                        + static_cast<std::ptrdiff_t>(previousArea.top + y) * width
                        + previousArea.left,
                    previousArea.width, 0u);
            }
        } else if (previousDisposal == 3 || previousDisposal == 4) {
            for (int y = 0; y < previousArea.height; ++y) {
                std::copy_n(saved_.begin() + static_cast<std::ptrdiff_t>(y) * previousArea.width,
                    previousArea.width,
                    canvas_.begin() + static_cast<std::ptrdiff_t>(previousArea.top + y) * width
                        + previousArea.left);
            }
        }

        const Control control = controlOf(image);
        const Area area = clip(image.ImageDesc, width, height);
        if (control.disposal == 3 || control.disposal == 4) {
            saved_.resize(static_cast<std::size_t>(area.width) * area.height);
            for (int y = 0; y < area.height; ++y) {
                std::copy_n(
                    canvas_.begin() + static_cast<std::ptrdiff_t>(area.top + y) * width + area.left,
                    area.width, saved_.begin() + static_cast<std::ptrdiff_t>(y) * area.width);
            }
        }

        // The palette as RGBA words, once per frame; missing entries are opaque black.
        const ColorMapObject *map
            = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
        const int colours = map ? std::min(map->ColorCount, 256) : 0;
        palette.fill(rgba(0, 0, 0));
        for (int i = 0; i < colours; ++i) {
            const GifColorType &c = map->Colors[i];
            palette[static_cast<std::size_t>(i)] = rgba(c.Red, c.Green, c.Blue);
        }

        const int sourceWidth = image.ImageDesc.Width;
        const int skipX = area.left - image.ImageDesc.Left;
        const int skipY = area.top - image.ImageDesc.Top;
        for (int y = 0; y < area.height; ++y) {
            const GifByteType *source
                = image.RasterBits + static_cast<std::ptrdiff_t>(y + skipY) * sourceWidth + skipX;
            std::uint32_t *target
                = canvas_.data() + static_cast<std::ptrdiff_t>(area.top + y) * width + area.left;
            if (control.transparent < 0) {
                for (int x = 0; x < area.width; ++x)
                    target[x] = palette[source[x]];
            } else {
                const auto skip = static_cast<GifByteType>(control.transparent);
                for (int x = 0; x < area.width; ++x) {
                    if (source[x] != skip)
                        target[x] = palette[source[x]];
                }
            }
        }
        previousArea = area;
        previousDisposal = control.disposal;

        if (sink) {
            sink->frame(reinterpret_cast<const std::uint8_t *>(canvas_.data()),
                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                static_cast<std::size_t>(width) * 4);
        }
    }
    DGifCloseFile(file, &status);
    return usable;
}

} // namespace quorvel::bench
