// SPDX-License-Identifier: MIT
#pragma once

// The one decode-all helper of the engine's tests: runs the engine over a
// whole animation and keeps what it drew; plus ByteSources that misbehave
// the way files on disk can.

#include "engine/gif/gifdecoder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel::test {

using namespace quorvel::core;

struct Decoded {
    ErrorInfo error;
    int width = 0, height = 0;
    std::optional<std::uint16_t> loopCount;
    std::size_t framesAtOpen = 0; // frameCount() before the first frame
    std::vector<FrameInfo> frames; // as reported after decoding
    QList<QImage> canvases; // the canvas after each frame (up to DecodeOptions::keepCanvases)
    QList<DecodeResult> results; // one per frame drawn
    QStringList warnings;
    bool outsideTouched = false; // a pixel beyond width() x height() changed
    bool dirtyOutside = false; // a dirty rectangle reaches past the canvas
};

struct DecodeOptions {
    PixelOrder order = PixelOrder::RGBA;
    int maxFrames = 200000;
    int keepCanvases = 200000; // canvases copied, from frame 0 on
    // Marker pixels right of and below the canvas (0: rows one right after
    // another, as a caller's image without padding has them).
    int margin = 3;
};

inline std::unique_ptr<ByteSource> memorySource(const QByteArray &bytes)
{
    std::vector<std::byte> owned(size_t(bytes.size()));
    if (!owned.empty())
        std::memcpy(owned.data(), bytes.constData(), owned.size());
    return std::make_unique<MemorySource>(std::move(owned));
}

// Serves at most `piece` bytes per readAt.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(const QByteArray &bytes, std::size_t piece)
        : bytes_(bytes)
        , piece_(piece)
    {
    }
    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        if (offset >= std::uint64_t(bytes_.size()))
            return 0;
        const std::size_t n
            = std::min<std::uint64_t>({out.size(), piece_, std::uint64_t(bytes_.size()) - offset});
        std::memcpy(out.data(), bytes_.constData() + offset, n);
        return std::int64_t(n);
    }
    std::uint64_t size() const override { return std::uint64_t(bytes_.size()); }

private:
    QByteArray bytes_;
    std::size_t piece_;
};

// Reports the full size, but after the first `good` bytes each read fails
// (-1) or, with shrink, finds the data gone: a file that broke or was
// truncated while it played.
class BreakingSource final : public ByteSource {
public:
    BreakingSource(const QByteArray &bytes, std::uint64_t good, bool shrink)
        : bytes_(bytes)
        , good_(good)
        , shrink_(shrink)
    {
    }
    // While armed is false the source behaves (so the scan can succeed).
    bool armed = true;

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        const auto size = std::uint64_t(bytes_.size());
        const std::uint64_t limit = armed ? std::min(good_, size) : size;
        if (!shrink_ && limit < size && offset + out.size() > limit)
            return -1;
        if (offset >= limit)
            return 0;
        const std::size_t n = std::min<std::uint64_t>(out.size(), limit - offset);
        std::memcpy(out.data(), bytes_.constData() + offset, n);
        return std::int64_t(n);
    }
    std::uint64_t size() const override { return std::uint64_t(bytes_.size()); }

private:
    QByteArray bytes_;
    std::uint64_t good_;
    bool shrink_;
};

inline QStringList warningTexts(const std::vector<Warning> &warnings)
{
    QStringList out;
    for (const Warning &w : warnings)
        out << QString::fromStdString(w.message());
    return out;
}

// The canvas is allocated with a margin (DecodeOptions::margin) filled with a
// marker colour, so that writes outside width() x height() show up.
constexpr QRgb kMarker = 0xFF123456;

// Decodes every frame of decoder from where it stands (call rewind() for a
// second play) onto a canvas with a margin of marker pixels, so that writes
// outside width() x height() show up.
inline Decoded decodeAll(GifDecoder &decoder, const DecodeOptions &options = {})
{
    Decoded d;
    d.width = int(decoder.width());
    d.height = int(decoder.height());
    d.loopCount = decoder.loopCount();
    d.framesAtOpen = decoder.frameCount();
    QImage canvas(d.width + options.margin, d.height + options.margin,
        options.order == PixelOrder::RGBA ? QImage::Format_RGBA8888 : QImage::Format_ARGB32);
    canvas.fill(QColor::fromRgba(kMarker));
    const CanvasView view{reinterpret_cast<std::byte *>(canvas.bits()), decoder.width(),
        decoder.height(), std::size_t(canvas.bytesPerLine()), options.order};
    for (int i = 0; i < options.maxFrames; ++i) {
        const DecodeResult r = decoder.decodeNext(view);
        if (r.status == DecodeStatus::End || r.status == DecodeStatus::Failed
            || r.status == DecodeStatus::NotYet)
            break;
        d.results << r;
        if (std::uint64_t(r.dirty.left) + r.dirty.width > decoder.width()
            || std::uint64_t(r.dirty.top) + r.dirty.height > decoder.height())
            d.dirtyOutside = true;
        if (i < options.keepCanvases)
            d.canvases << canvas.copy(0, 0, d.width, d.height);
        if (r.status == DecodeStatus::LastFrame)
            break;
    }
    // The margin: the rows below the canvas, and the columns right of it.
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = y < d.height ? d.width : 0; x < canvas.width(); ++x)
            if (canvas.pixel(x, y) != kMarker)
                d.outsideTouched = true;
    for (std::size_t i = 0; i < decoder.frameCount(); ++i)
        d.frames.push_back(decoder.frame(i));
    d.warnings = warningTexts(decoder.warnings());
    return d;
}

inline Decoded decodeAll(std::unique_ptr<ByteSource> source, const Limits &limits = {},
    const DecodeOptions &options = {})
{
    Decoded d;
    auto decoder = GifDecoder::open(std::move(source), limits, &d.error);
    if (!decoder)
        return d;
    d = decodeAll(*decoder, options);
    return d;
}

inline QString argbText(QRgb c)
{
    return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0'));
}

} // namespace quorvel::test
