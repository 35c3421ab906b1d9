// SPDX-License-Identifier: MIT
#include "quorvelgifhandler.h"

#include "engine/gif/gifdecoder.h"

#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <span>

using namespace quorvel::core;

namespace {

constexpr char kDecoderKey[] = "Decoder";
constexpr char kDecoderName[] = "Quorvel";
constexpr qint64 kReadPiece = 256 * 1024;

bool hasGifSignature(const QByteArray &head)
{
    return head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

// GIF pixels are opaque or four zero bytes, so the canvas is valid as
// premultiplied alpha; the engine's BGRA is Qt's native ARGB word on
// little-endian machines.
constexpr bool kLittleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
constexpr QImage::Format kCanvasFormat
    = kLittleEndian ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGBA8888_Premultiplied;
constexpr PixelOrder kCanvasOrder = kLittleEndian ? PixelOrder::BGRA : PixelOrder::RGBA;
// The same bytes when every pixel is opaque. Said outright, it spares Qt a
// scan of every pixel for alpha when the image becomes a pixmap.
constexpr QImage::Format kOpaqueFormat
    = kLittleEndian ? QImage::Format_RGB32 : QImage::Format_RGBX8888;

// The engine refuses a canvas QImageReader's allocation limit would refuse.
Limits limitsForReader()
{
    Limits limits;
    const int limitMiB = QImageReader::allocationLimit();
    if (limitMiB > 0)
        limits.maxCanvasPixels
            = std::min(limits.maxCanvasPixels, std::uint64_t(limitMiB) * Limits::kMiB / 4);
    return limits;
}

} // namespace

class QuorvelGifHandler::Private {
public:
    bool load(QIODevice *device);
    CanvasView canvasView();
    void restart();
    bool drew(const DecodeResult &result, std::size_t firstFrame);
    void noteOpacity(std::size_t frameIndex, bool damaged);
    bool opaqueWithin(const QRect &area) const;

    bool loaded = false;
    bool failed = false;
    bool ended = false; // no frame follows the one last drawn
    int current = 0; // the frame read last or jumped to
    bool opaque = false; // every canvas pixel is opaque
    bool opaqueUnderCurrent = false; // so was the canvas the current frame was drawn on
    QByteArray bytes;
    std::unique_ptr<GifDecoder> decoder;
    QImage canvas;
};

bool QuorvelGifHandler::Private::load(QIODevice *device)
{
    if (loaded)
        return !failed;
    loaded = true;
    failed = true;
    if (!device)
        return false;
    const Limits limits = limitsForReader();
    // Read in pieces, so that a device claiming a huge size costs nothing
    // before its bytes arrive, and stop past the file limit.
    while (std::uint64_t(bytes.size()) <= limits.maxFileBytes) {
        const QByteArray piece = device->read(kReadPiece);
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (std::uint64_t(bytes.size()) > limits.maxFileBytes)
        return false;
    const auto view = std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())));
    ErrorInfo error;
    decoder = GifDecoder::open(std::make_unique<MemorySource>(view), limits, &error);
    if (!decoder)
        return false;
    const QSize size(int(decoder->width()), int(decoder->height()));
    if (!QImageIOHandler::allocateImage(size, kCanvasFormat, &canvas))
        return false;
    canvas.fill(Qt::transparent);
    // Set once here: every image read shares or copies the canvas's text.
    canvas.setText(QLatin1String(kDecoderKey), QLatin1String(kDecoderName));
    failed = false;
    return true;
}

CanvasView QuorvelGifHandler::Private::canvasView()
{
    // bits() copies the canvas first when the image read last still shares it.
    return CanvasView{reinterpret_cast<std::byte *>(canvas.bits()), decoder->width(),
        decoder->height(), std::size_t(canvas.bytesPerLine()), kCanvasOrder};
}

void QuorvelGifHandler::Private::restart()
{
    decoder->rewind();
    ended = false;
    current = 0;
    opaque = false;
}

bool QuorvelGifHandler::Private::opaqueWithin(const QRect &area) const
{
    // A pixel is opaque or four zero bytes, so its alpha byte tells.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *row = canvas.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            if (row[x * 4 + 3] == 0)
                return false;
    }
    return true;
}

// Whether the canvas is still opaque after frameIndex was drawn over it by
// decodeNext(). Only the "hole" can turn transparent: the whole canvas
// before frame 0; the area a restore to background cleared; the area a
// restore to previous put back, unless what it put back was opaque. The
// frame must cover the hole, and with a transparent colour the hole is
// looked at; a frame cut short leaves it open. Once transparent, the canvas
// counts as transparent until the next play.
void QuorvelGifHandler::Private::noteOpacity(std::size_t frameIndex, bool damaged)
{
    const auto rectOf = [this](const FrameInfo &frame) {
        return QRect(frame.left, frame.top, frame.width, frame.height) & canvas.rect();
    };
    const FrameInfo &frame = decoder->frame(frameIndex);
    QRect hole;
    if (frameIndex == 0) {
        opaque = true;
        hole = canvas.rect();
    } else {
        const FrameInfo &before = decoder->frame(frameIndex - 1);
        const Disposal disposal = before.disposal();
        if (disposal == Disposal::RestoreBackground
            || (disposal == Disposal::RestorePrevious && !opaqueUnderCurrent))
            hole = rectOf(before);
    }
    opaqueUnderCurrent = opaque && hole.isEmpty();
    if (!opaque || hole.isEmpty())
        return;
    if (damaged || frame.pixelDataMissing || !rectOf(frame).contains(hole))
        opaque = false;
    else if (frame.transparentIndex >= 0)
        opaque = opaqueWithin(hole);
}

// After decodeNext() (frame firstFrame) or decodeThrough(): whether a frame
// was drawn, with the state that follows from it.
bool QuorvelGifHandler::Private::drew(const DecodeResult &result, std::size_t firstFrame)
{
    if (!result.drawn()) {
        ended = true;
        return false;
    }
    if (result.frameIndex == firstFrame) {
        noteOpacity(firstFrame, result.damage.has_value());
    } else {
        opaque = !result.damage && opaqueWithin(canvas.rect());
        opaqueUnderCurrent = false; // not known after a jump
    }
    canvas.reinterpretAsFormat(opaque ? kOpaqueFormat : kCanvasFormat);
    current = int(result.frameIndex);
    ended = result.status == DecodeStatus::LastFrame;
    return true;
}

QuorvelGifHandler::QuorvelGifHandler()
    : d(std::make_unique<Private>())
{
}

QuorvelGifHandler::~QuorvelGifHandler() = default;

bool QuorvelGifHandler::canRead(QIODevice *device)
{
    return device && hasGifSignature(device->peek(6));
}

bool QuorvelGifHandler::canRead() const
{
    if (!d->loaded) {
        if (!canRead(device()))
            return false;
        setFormat("gif");
        return true;
    }
    return !d->failed && !d->ended;
}

bool QuorvelGifHandler::read(QImage *image)
{
    if (!d->load(device()) || d->ended)
        return false;
    const std::size_t next = d->decoder->nextFrameIndex();
    if (!d->drew(d->decoder->decodeNext(d->canvasView()), next))
        return false;
    *image = d->canvas;
    return true;
}

bool QuorvelGifHandler::jumpToNextImage()
{
    if (!d->load(device()) || d->ended)
        return false;
    const std::size_t next = d->decoder->nextFrameIndex();
    return d->drew(d->decoder->decodeNext(d->canvasView()), next);
}

bool QuorvelGifHandler::jumpToImage(int imageNumber)
{
    if (!d->load(device()) || imageNumber < 0
        || std::size_t(imageNumber) >= d->decoder->frameCount())
        return false;
    const auto target = std::size_t(imageNumber);
    if (d->ended || target < d->decoder->nextFrameIndex())
        d->restart();
    const std::size_t next = d->decoder->nextFrameIndex();
    if (target > next) {
        const DecodeResult result = d->decoder->decodeThrough(d->canvasView(), target - 1);
        if (!d->drew(result, next) || result.frameIndex != target - 1 || d->ended) {
            d->ended = true;
            return false;
        }
    }
    d->current = imageNumber;
    return true;
}

int QuorvelGifHandler::loopCount() const
{
    if (!d->load(device()))
        return 0;
    // QImageReader counts repeats after the first play, -1 for forever.
    const std::uint32_t plays = totalPlays(d->decoder->loopCount());
    return plays == 0 ? -1 : int(plays - 1);
}

int QuorvelGifHandler::imageCount() const
{
    return d->load(device()) ? int(d->decoder->frameCount()) : 0;
}

int QuorvelGifHandler::nextImageDelay() const
{
    if (!d->load(device()) || std::size_t(d->current) >= d->decoder->frameCount())
        return 0;
    return int(d->decoder->frame(std::size_t(d->current)).effectiveDelayMs());
}

int QuorvelGifHandler::currentImageNumber() const
{
    return d->load(device()) ? d->current : -1;
}

QRect QuorvelGifHandler::currentImageRect() const
{
    if (!d->load(device()) || std::size_t(d->current) >= d->decoder->frameCount())
        return {};
    const FrameInfo &frame = d->decoder->frame(std::size_t(d->current));
    return QRect(frame.left, frame.top, frame.width, frame.height) & d->canvas.rect();
}

QVariant QuorvelGifHandler::option(ImageOption option) const
{
    if (!supportsOption(option) || !d->load(device()))
        return {};
    switch (option) {
    case Size:
        return d->canvas.size();
    case Animation:
        return d->decoder->frameCount() > 1;
    case ImageFormat:
        return int(kCanvasFormat);
    case Description:
        return QStringLiteral("%1: %2").arg(
            QLatin1String(kDecoderKey), QLatin1String(kDecoderName));
    default:
        return {};
    }
}

bool QuorvelGifHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == Animation || option == ImageFormat || option == Description;
}
