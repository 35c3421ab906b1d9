#include "gifdecoder.h"

#include "bufferedreader.h"
#include "compositor.h"
#include "gifscanner.h"
#include "lzwdecoder.h"
#include "rowsequence.h"
#include "subblockreader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvel::core {

Disposal FrameInfo::disposal() const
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

// Pixels decoded per LZW call: enough to amortise the call, small enough to
// stay in cache on its way to the canvas.
constexpr std::size_t kPixelsPerChunk = 16 * 1024;
constexpr std::size_t kMaxFrameWidth = 0xFFFF;
constexpr std::size_t kMaxRowBuffer
    = std::max(kMaxFrameWidth, kPixelsPerChunk) + LzwDecoder::kOutputSlack;

// Bytes one LZW call may produce for a frame of this width.
std::size_t decodeStop(std::size_t width)
{
    return std::max<std::size_t>(1, kPixelsPerChunk / width) * width;
}

Rect unite(const Rect &a, const Rect &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const std::uint32_t left = std::min(a.left, b.left);
    const std::uint32_t top = std::min(a.top, b.top);
    const std::uint32_t right = std::max(a.left + a.width, b.left + b.width);
    const std::uint32_t bottom = std::max(a.top + a.height, b.top + b.height);
    return {left, top, right - left, bottom - top};
}

// How much of a frame's clipped rectangle was drawn, in the order its rows
// arrive: whole rows, then the first pixels of one more.
struct Coverage {
    std::uint32_t rows = 0;
    std::size_t pixels = 0;
};

// An opaque interlaced first frame cut short shows, as browsers show it,
// each undecoded row as a copy of the nearest complete row above it (the
// rows of the passes not read yet), so the picture is coarse but whole. The
// pixels decoded in a partial row stay; the rest of it is copied too.
void fillUndecodedRows(
    const CanvasView &canvas, const FrameInfo &f, const Rect &rect, const Coverage &drawn)
{
    const std::size_t rowBytes = std::size_t(rect.width) * 4;
    const std::byte *source = nullptr;
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        std::byte *row = canvas.pixels + std::size_t(rect.top + y) * canvas.stride
            + std::size_t(rect.left) * 4;
        const std::uint32_t arrival = RowSequence::arrivalOf(rect.top - f.top + y, f.height);
        if (arrival < drawn.rows) {
            source = row;
            continue;
        }
        if (source == nullptr)
            continue;
        const std::size_t kept = arrival == drawn.rows ? drawn.pixels * 4 : 0;
        std::memcpy(row + kept, source + kept, rowBytes - kept);
    }
}

} // namespace

struct GifDecoder::State {
    // A frame's data cannot be larger than the file, so small files get
    // small buffers.
    explicit State(std::unique_ptr<ByteSource> src)
        : source(std::move(src))
        , reader(*source)
        , blocks(static_cast<std::size_t>(
              std::min<std::uint64_t>(SubBlockReader::kDefaultChunk, source->size())))
    {
    }

    std::unique_ptr<ByteSource> source;
    BufferedReader reader;
    ScanResult scan;
    SubBlockReader blocks;
    LzwDecoder lzw;
    Compositor compositor;
    std::unique_ptr<std::uint8_t[]> rowBuffer; // uninitialised; see open()
    std::size_t next = 0;
    // The order the compositor's palette holds the global table in, if it does.
    std::optional<PixelOrder> globalPaletteOrder;
    // The damage of the last frame, found by the scan or by decoding it.
    std::optional<Warning> damage;

    void warn(WarningKind kind, std::uint32_t frame)
    {
        const Warning w{kind, frame};
        if (std::find(scan.warnings.begin(), scan.warnings.end(), w) == scan.warnings.end())
            scan.warnings.push_back(w);
    }

    std::optional<WarningKind> loadPalette(
        const FrameInfo &f, PixelOrder order, Compositor::Transparency transparency);
    std::optional<WarningKind> drawPixels(
        const FrameInfo &f, const CanvasView &canvas, const Rect &clipped, Coverage *drawn);
};

// Returns why the colour table could not be read, if it could not.
std::optional<WarningKind> GifDecoder::State::loadPalette(
    const FrameInfo &f, PixelOrder order, Compositor::Transparency transparency)
{
    if (!f.hasLocalColorTable) {
        // Frames that share the global table share its converted palette.
        if (globalPaletteOrder != order)
            compositor.setPalette(
                scan.globalColorTable.data(), scan.globalColorTableEntries, order);
        globalPaletteOrder = order;
        compositor.setTransparentIndex(f.transparentIndex, transparency);
        return std::nullopt;
    }
    globalPaletteOrder.reset();
    std::uint8_t table[Compositor::kPaletteSize * 3];
    const std::size_t bytes = std::size_t(f.localColorTableEntries) * 3;
    reader.seek(f.localColorTableOffset);
    if (!reader.read(table, bytes))
        return warningFor(reader.status());
    compositor.setPalette(table, f.localColorTableEntries, order);
    compositor.setTransparentIndex(f.transparentIndex, transparency);
    return std::nullopt;
}

// Decodes the frame's LZW data row by row into rowBuffer and writes each row
// to the canvas as soon as it is complete (the last one as far as it goes).
// Returns the damage that ended the pixels before the rectangle was full.
std::optional<WarningKind> GifDecoder::State::drawPixels(
    const FrameInfo &f, const CanvasView &canvas, const Rect &clipped, Coverage *drawn)
{
    const std::size_t width = f.width;
    const std::size_t stopAt = decodeStop(width);
    const std::uint32_t canvasHeight = scan.canvasHeight;
    const std::size_t visible = clipped.width;
    const std::uint32_t xOffset = f.left;

    lzw.start(f.lzwMinCodeSize);
    blocks.start(reader, f.imageDataOffset);
    blocks.refill(0);
    std::size_t bitPos = 0;
    std::size_t pending = 0; // decoded bytes at the front of rowBuffer
    RowSequence rows(f.height, f.interlaced);
    std::uint8_t *buffer = rowBuffer.get();

    auto put = [&](const std::uint8_t *indices, std::size_t count) {
        const std::uint32_t y = f.top + rows.row();
        if (y < canvasHeight && count > 0) {
            std::byte *dst
                = canvas.pixels + std::size_t(y) * canvas.stride + std::size_t(xOffset) * 4;
            compositor.writeRow(dst, indices, std::min(count, visible));
        }
    };

    for (;;) {
        const LzwDecoder::Status status
            = lzw.decode(blocks.data(), blocks.size(), &bitPos, buffer, &pending, stopAt);
        if (status == LzwDecoder::Status::NeedInput && blocks.more()) {
            blocks.refill(bitPos >> 3);
            bitPos &= 7;
            continue;
        }

        std::size_t used = 0;
        while (pending - used >= width && !rows.done()) {
            put(buffer + used, width);
            used += width;
            rows.advance();
            ++drawn->rows;
            // Rows below the canvas arrive last unless interlaced: stop there.
            if (!rows.interlaced() && f.top + rows.row() >= canvasHeight) {
                drawn->rows = clipped.height;
                return std::nullopt;
            }
        }
        if (rows.done()) {
            drawn->rows = clipped.height;
            return std::nullopt;
        }
        pending -= used;
        std::memmove(buffer, buffer + used, pending);

        if (status == LzwDecoder::Status::OutputFull)
            continue;
        // The pixels end here: draw what the last row holds.
        put(buffer, pending);
        drawn->pixels = std::min(pending, visible);
        if (status == LzwDecoder::Status::BadCode)
            return WarningKind::BadLzwCode;
        if (status == LzwDecoder::Status::NeedInput && blocks.status() != DataStatus::Complete)
            return warningFor(blocks.status());
        // An end code, or the last sub-block, before the rectangle is full.
        return WarningKind::TooLittleData;
    }
}

std::unique_ptr<GifDecoder> GifDecoder::open(
    std::unique_ptr<ByteSource> source, const Limits &limits, ErrorInfo *error)
{
    ErrorInfo ignored;
    ErrorInfo &err = error ? *error : ignored;
    err = {};
    if (!source) {
        err.code = Error::ReadFailed;
        return nullptr;
    }
    try {
        auto state = std::make_unique<State>(std::move(source));
        const std::uint64_t working = state->reader.bufferBytes() + state->blocks.memoryBytes()
            + LzwDecoder::memoryBytes() + kMaxRowBuffer;
        state->scan = GifScanner::scan(state->reader, limits, working);
        if (state->scan.error) {
            err = state->scan.error;
            return nullptr;
        }
        state->damage = state->scan.damage;
        std::size_t rowBytes = 0;
        for (const FrameInfo &f : state->scan.frames)
            rowBytes = std::max(rowBytes, decodeStop(std::max<std::size_t>(f.width, 1)));
        state->rowBuffer.reset(new std::uint8_t[rowBytes + LzwDecoder::kOutputSlack]);
        return std::unique_ptr<GifDecoder>(new GifDecoder(std::move(state)));
    } catch (const std::bad_alloc &) {
        err.code = Error::OutOfMemory;
        return nullptr;
    }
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
    DecodeResult result;
    auto &frames = s.scan.frames;
    if (s.next >= frames.size()) {
        result.status = DecodeStatus::End;
        return result;
    }
    const std::uint32_t width = s.scan.canvasWidth;
    const std::uint32_t height = s.scan.canvasHeight;
    // A canvas without pixels (0 wide or high) needs neither buffer nor stride.
    const bool hasPixels = width != 0 && height != 0;
    if (canvas.width < width || canvas.height < height
        || (hasPixels && (canvas.pixels == nullptr || canvas.stride < std::size_t(width) * 4))) {
        result.status = DecodeStatus::Failed;
        return result;
    }

    const std::size_t index = s.next;
    const Rect whole{0, 0, width, height};
    const FrameInfo &f = frames[index];
    const Rect clipped = Compositor::clip(f, width, height);
    // Frame 0 is drawn on a cleared canvas. A frame that is not interlaced
    // covers its rectangle top to bottom, its transparent pixels written as
    // transparent black, so the rectangle is cleared only where the frame
    // leaves it undrawn. (A frame that restores the previous canvas saves the
    // cleared rectangle first.)
    const bool coversCleared = index == 0 && !f.interlaced
        && f.disposal() != Disposal::RestorePrevious && !clipped.isEmpty();
    Rect dirty;
    if (index == 0) {
        if (coversCleared)
            Compositor::clearAround(canvas, whole, clipped);
        else
            Compositor::clearRect(canvas, whole);
        s.compositor.forgetSaved();
        dirty = whole;
    } else {
        const FrameInfo &previous = frames[index - 1];
        if (previous.disposal() == Disposal::RestoreBackground) {
            const Rect r = Compositor::clip(previous, width, height);
            Compositor::clearRect(canvas, r);
            s.compositor.canvasChanged();
            dirty = r;
        } else if (previous.disposal() == Disposal::RestorePrevious) {
            dirty = s.compositor.restorePrevious(canvas);
        }
    }

    if (f.disposal() == Disposal::RestorePrevious
        && !s.compositor.save(canvas, clipped, static_cast<std::size_t>(s.scan.savedRectBytes))) {
        result.status = DecodeStatus::Failed;
        return result;
    }
    s.compositor.canvasChanged(); // the frame is drawn next

    Coverage drawn;
    const auto transparency = coversCleared ? Compositor::Transparency::WriteCleared
                                            : Compositor::Transparency::KeepCanvas;
    std::optional<WarningKind> damage;
    if (!clipped.isEmpty() && !f.pixelDataMissing) {
        damage = s.loadPalette(f, canvas.order, transparency);
        if (!damage)
            damage = s.drawPixels(f, canvas, clipped, &drawn);
    }
    if (coversCleared && drawn.rows < clipped.height) {
        const auto skip = static_cast<std::uint32_t>(drawn.pixels);
        Compositor::clearRect(
            canvas, {clipped.left + skip, clipped.top + drawn.rows, clipped.width - skip, 1});
        Compositor::clearRect(canvas,
            {clipped.left, clipped.top + drawn.rows + 1, clipped.width,
                clipped.height - drawn.rows - 1});
    }
    if (index == 0 && f.interlaced && f.transparentIndex < 0 && drawn.rows < clipped.height)
        fillUndecodedRows(canvas, f, clipped, drawn);
    const auto frameNo = static_cast<std::uint32_t>(index);
    if (damage) {
        // The animation ends with this frame, on this play and every later one.
        s.warn(*damage, frameNo);
        s.damage = Warning{*damage, frameNo};
        frames.resize(index + 1);
    }
    if (s.damage && s.damage->frame == frameNo)
        result.damage = s.damage;

    s.next = index + 1;
    result.frameIndex = frameNo;
    result.dirty = unite(dirty, clipped);
    result.status = s.next >= frames.size() ? DecodeStatus::LastFrame : DecodeStatus::Ok;
    return result;
}

void GifDecoder::rewind()
{
    state_->next = 0;
}

std::size_t GifDecoder::nextFrameIndex() const
{
    return state_->next;
}

bool GifDecoder::saveResumePoint(ResumePoint *point) const
{
    const State &s = *state_;
    point->nextFrame = s.next;
    point->savedRect = {};
    point->savedPixels.clear();
    // Only a "restore previous" frame right before the next one leaves
    // anything that decodeNext() reads back.
    if (s.next == 0 || s.next > s.scan.frames.size()
        || s.scan.frames[s.next - 1].disposal() != Disposal::RestorePrevious)
        return true;
    const Rect &rect = s.compositor.savedRect();
    const std::size_t bytes = std::size_t(rect.width) * 4 * rect.height;
    try {
        point->savedPixels.assign(s.compositor.savedPixels(), s.compositor.savedPixels() + bytes);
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
    if (!s.compositor.setSaved(point.savedRect, point.savedPixels.data(),
            static_cast<std::size_t>(s.scan.savedRectBytes)))
        return false;
    s.next = point.nextFrame;
    return true;
}

} // namespace quorvel::core
