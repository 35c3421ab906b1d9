// SPDX-License-Identifier: MIT
#include "engine/gif/gifscanner.h"

#include "engine/io/subblockwalk.h"
#include "engine/lzw/lzwdecoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quorvel::core {

namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kApplicationLabel = 0xFF;
constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kScreenDescriptorBytes = 7;
constexpr std::size_t kImageDescriptorBytes = 9;
constexpr std::size_t kGraphicControlBytes = 4;
constexpr std::size_t kPrefetchBytes = 8192; // how far ahead the scan asks for sub-blocks
constexpr std::size_t kApplicationIdBytes = 11;
constexpr std::uint8_t kLoopSubBlockId = 1;
constexpr std::uint8_t kColorTableFlag = 0x80;
constexpr std::uint8_t kInterlaceFlag = 0x40;

std::uint16_t le16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint16_t colorTableEntries(std::uint8_t flags)
{
    return static_cast<std::uint16_t>(2u << (flags & 7));
}

} // namespace

// One call of GifScanner::run(): reads on from the scanner's position and
// leaves it where the next call begins.
class ScanStep {
public:
    ScanStep(GifScanner &scanner, BufferedReader &in, ScanResult &result, std::uint64_t pauseAt)
        : s_(scanner)
        , at_(scanner.position_)
        , in_(in)
        , r_(result)
        , pauseAt_(pauseAt)
    {
    }

    GifScanner::Progress run()
    {
        using Phase = GifScanner::Phase;
        in_.seek(at_.at);
        bool going = true;
        switch (at_.phase) {
        case Phase::Header:
            going = readHeader();
            break;
        case Phase::Blocks:
        case Phase::Done:
            break;
        case Phase::SubBlocks:
            if (at_.image) {
                going = imageData();
            } else {
                going = skipSubBlocks(false);
                if (!going)
                    stopAtEnd(nextFrame());
            }
            break;
        case Phase::LoopBlocks:
            going = loopBlocks();
            if (!going)
                stopAtEnd(nextFrame());
            break;
        }
        if (going)
            blocks();
        if (waiting_)
            return GifScanner::Progress::Waiting;
        if (paused_)
            return GifScanner::Progress::Paused;
        finish();
        return GifScanner::Progress::Done;
    }

private:
    void finish()
    {
        at_.phase = GifScanner::Phase::Done;
        if (r_.frames.empty() && !r_.error)
            r_.error.code = Error::NoImageData;
        if (r_.error) {
            r_.frames.clear();
            r_.warnings.clear();
            r_.dataMarks.clear();
        }
    }

    // True, and the scan waits, when the read that failed met bytes that
    // have not arrived yet.
    bool notYet()
    {
        if (in_.status() != DataStatus::NotYet)
            return false;
        waiting_ = true;
        return true;
    }

    // Records why the scan stopped early: an Error before the first frame, a
    // Warning after it.
    void stop(WarningKind kind, std::uint32_t frame)
    {
        if (r_.frames.empty()) {
            if (!r_.error)
                r_.error.code
                    = kind == WarningKind::ReadFailed ? Error::ReadFailed : Error::NoImageData;
            return;
        }
        r_.warnings.push_back({kind, frame});
    }

    // The data ran out: a read error, the end of the file, or bytes still to come.
    void stopAtEnd(std::uint32_t frame)
    {
        if (!notYet())
            stop(warningFor(in_.status()), frame);
    }

    std::uint32_t nextFrame() const { return static_cast<std::uint32_t>(r_.frames.size()); }

    bool readHeader()
    {
        std::uint8_t header[kHeaderBytes + kScreenDescriptorBytes];
        if (!in_.read(header, kHeaderBytes)) {
            // Too short to be a GIF, unless the source failed.
            if (!notYet())
                r_.error.code
                    = in_.status() == DataStatus::ReadFailed ? Error::ReadFailed : Error::NotGif;
            return false;
        }
        if (std::memcmp(header, "GIF87a", kHeaderBytes) != 0
            && std::memcmp(header, "GIF89a", kHeaderBytes) != 0) {
            r_.error.code = Error::NotGif;
            return false;
        }
        std::uint8_t *screen = header + kHeaderBytes;
        if (!in_.read(screen, kScreenDescriptorBytes)) {
            stopAtEnd(0);
            return false;
        }
        r_.screenWidth = le16(screen);
        r_.screenHeight = le16(screen + 2);
        if (std::uint64_t(r_.screenWidth) * r_.screenHeight > s_.limits_.maxCanvasPixels) {
            r_.error = {Error::ImageTooLarge, r_.screenWidth, r_.screenHeight};
            return false;
        }
        const std::uint8_t flags = screen[4];
        if (flags & kColorTableFlag) {
            const std::uint16_t entries = colorTableEntries(flags);
            if (!in_.read(r_.globalColorTable.data(), entries * 3u)) {
                stopAtEnd(0);
                return false;
            }
            r_.globalColorTableEntries = entries;
        }
        return true;
    }

    void blocks()
    {
        for (;;) {
            at_ = {GifScanner::Phase::Blocks, in_.position()};
            if (!r_.frames.empty() && in_.position() >= pauseAt_) {
                paused_ = true;
                return;
            }
            std::uint8_t introducer = 0;
            if (!in_.readByte(introducer)) {
                stopAtEnd(nextFrame());
                return;
            }
            if (introducer == kTrailer)
                return;
            if (introducer == kExtensionIntroducer) {
                if (!extension())
                    return;
            } else if (introducer == kImageSeparator) {
                if (!image())
                    return;
            } else {
                // Browsers take a stray byte as the end of the animation.
                stop(WarningKind::UnexpectedBlock, nextFrame() == 0 ? 0 : nextFrame() - 1);
                return;
            }
        }
    }

    struct SubBlock {
        std::uint8_t length = 0;
        std::uint8_t bytes[255];
    };

    // Reads one data sub-block (length 0: the terminator). False when the
    // data ran out.
    bool readSubBlock(SubBlock &block)
    {
        if (!in_.readByte(block.length))
            return false;
        return block.length == 0 || in_.read(block.bytes, block.length);
    }

    // Skips data sub-blocks up to and including the terminator; in the
    // frame's image data (image), leaves marks in it. False when the data
    // ran out. Where each begins is kept, so that a scan that waits for
    // bytes goes on from the sub-block it waits for.
    bool skipSubBlocks(bool image)
    {
        if (at_.phase != GifScanner::Phase::SubBlocks)
            at_ = {GifScanner::Phase::SubBlocks, in_.position(), image};
        const WalkEnd end = walkSubBlocks(in_, [&](std::uint8_t length) {
            // Each length is read before the next can be found:
            // fetched from memory one after another they would
            // wait on each other, so the bytes a few sub-blocks on
            // are asked for now.
            in_.prefetch(kPrefetchBytes);
            in_.skip(length);
            at_.at = in_.position();
            if (image) {
                at_.joined += length;
                if (at_.joined >= at_.nextMark) {
                    r_.dataMarks.push_back({at_.at, at_.joined, nextFrame()});
                    at_.nextMark = at_.joined + ScanResult::kDataMarkBytes;
                }
            }
            return true;
        });
        if (end != WalkEnd::Terminator)
            return false;
        at_.phase = GifScanner::Phase::Blocks;
        return true;
    }

    // Reads an extension through its terminator.
    bool extension()
    {
        std::uint8_t label = 0;
        bool complete = in_.readByte(label);
        if (complete) {
            if (label == kGraphicControlLabel)
                complete = graphicControl();
            else if (label == kApplicationLabel)
                complete = application();
            else
                complete = skipSubBlocks(false);
        }
        if (!complete)
            stopAtEnd(nextFrame());
        return complete;
    }

    // A Graphic Control Extension: its first sub-block holds the fields, any
    // further ones are skipped. The last one before an image counts.
    bool graphicControl()
    {
        SubBlock body;
        if (!readSubBlock(body))
            return false;
        if (body.length == 0)
            return true;
        if (body.length >= kGraphicControlBytes) {
            GifScanner::GraphicControl gce;
            gce.disposal = static_cast<std::uint8_t>((body.bytes[0] >> 2) & 7);
            gce.delayCs = le16(body.bytes + 1);
            if (body.bytes[0] & 1)
                gce.transparentIndex = body.bytes[3];
            s_.pending_ = gce;
        }
        return skipSubBlocks(false);
    }

    // NETSCAPE2.0 / ANIMEXTS1.0: sub-block id 1 holds the loop count. Other
    // applications are skipped.
    bool application()
    {
        SubBlock id;
        if (!readSubBlock(id))
            return false;
        if (id.length == 0)
            return true;
        if (id.length != kApplicationIdBytes
            || (std::memcmp(id.bytes, "NETSCAPE2.0", kApplicationIdBytes) != 0
                && std::memcmp(id.bytes, "ANIMEXTS1.0", kApplicationIdBytes) != 0))
            return skipSubBlocks(false);
        return loopBlocks();
    }

    bool loopBlocks()
    {
        for (;;) {
            at_ = {GifScanner::Phase::LoopBlocks, in_.position()};
            SubBlock body;
            if (!readSubBlock(body))
                return false;
            if (body.length == 0) {
                at_.phase = GifScanner::Phase::Blocks;
                return true;
            }
            // The last loop block in the file counts.
            if (body.length >= 3 && (body.bytes[0] & 7) == kLoopSubBlockId)
                r_.loopCount = le16(body.bytes + 1);
        }
    }

    bool image()
    {
        const std::uint32_t index = nextFrame();
        std::uint8_t d[kImageDescriptorBytes];
        if (!in_.read(d, sizeof d)) {
            stopAtEnd(index);
            return false;
        }
        // With its descriptor read the frame has begun: it counts even when
        // the file ends before its pixel data (it then draws nothing).
        FrameInfo f;
        f.left = le16(d);
        f.top = le16(d + 2);
        f.width = le16(d + 4);
        f.height = le16(d + 6);
        f.interlaced = (d[8] & kInterlaceFlag) != 0;
        if (d[8] & kColorTableFlag) {
            f.hasLocalColorTable = true;
            f.localColorTableEntries = colorTableEntries(d[8]);
            f.localColorTableOffset = in_.position();
            in_.skip(f.localColorTableEntries * 3u);
        }
        std::uint8_t codeSize = 0;
        f.pixelDataMissing = !in_.readByte(codeSize);
        if (f.pixelDataMissing && notYet())
            return false; // read again from the descriptor once more has arrived
        if (s_.pending_) {
            f.delayCs = s_.pending_->delayCs;
            f.disposalRaw = s_.pending_->disposal;
            f.transparentIndex = s_.pending_->transparentIndex;
        }
        s_.pending_.reset();
        if (codeSize > LzwDecoder::kMaxMinCodeSize) {
            stop(WarningKind::BadLzwCodeSize, index);
            return false;
        }
        f.lzwMinCodeSize = codeSize;
        f.imageDataOffset = in_.position();

        if (index == 0 && !growCanvas(f))
            return false;
        if (!fitsBudget(f, index))
            return false;
        s_.frame_ = f;
        return imageData();
    }

    // Walks the frame's image data; it is listed once the walk is through.
    bool imageData()
    {
        const std::uint32_t index = nextFrame();
        const bool missing = s_.frame_.pixelDataMissing;
        if (!missing && skipSubBlocks(true)) {
            r_.frames.push_back(s_.frame_);
            return true;
        }
        if (!missing && notYet())
            return false;
        // The data runs out inside this frame: it is the last, and damaged.
        r_.frames.push_back(s_.frame_);
        stopAtEnd(index);
        r_.damage = r_.warnings.back();
        return false;
    }

    // The canvas is the logical screen, grown to contain the first frame.
    bool growCanvas(const FrameInfo &f)
    {
        r_.canvasWidth = std::max<std::uint32_t>(r_.screenWidth, std::uint32_t(f.left) + f.width);
        r_.canvasHeight = std::max<std::uint32_t>(r_.screenHeight, std::uint32_t(f.top) + f.height);
        if (std::uint64_t(r_.canvasWidth) * r_.canvasHeight > s_.limits_.maxCanvasPixels) {
            r_.error = {Error::ImageTooLarge, r_.canvasWidth, r_.canvasHeight};
            return false;
        }
        return true;
    }

    bool fitsBudget(const FrameInfo &f, std::uint32_t index)
    {
        if (f.disposal() == Disposal::RestorePrevious) {
            const std::uint64_t w = f.left >= r_.canvasWidth
                ? 0
                : std::min<std::uint64_t>(f.width, r_.canvasWidth - f.left);
            const std::uint64_t h = f.top >= r_.canvasHeight
                ? 0
                : std::min<std::uint64_t>(f.height, r_.canvasHeight - f.top);
            r_.savedRectBytes = std::max(r_.savedRectBytes, w * h * 4);
        }
        const std::uint64_t canvas = std::uint64_t(r_.canvasWidth) * r_.canvasHeight * 4;
        const std::uint64_t fixed = canvas + s_.workingBytes_ + r_.savedRectBytes;
        const std::uint64_t budget = s_.limits_.memoryBudgetBytes;
        const std::uint64_t allowed = fixed > budget ? 0 : (budget - fixed) / sizeof(FrameInfo);
        if (index < allowed) {
            // Grow the index by doubling, but never past what the budget allows.
            auto &frames = r_.frames;
            if (frames.size() == frames.capacity()) {
                const std::uint64_t grown = std::max<std::uint64_t>(16, frames.capacity() * 2);
                frames.reserve(static_cast<std::size_t>(std::min(grown, allowed)));
            }
            return true;
        }
        if (index == 0)
            r_.error.code = Error::OutOfMemory;
        else
            r_.warnings.push_back({WarningKind::TooManyFrames, index});
        return false;
    }

    GifScanner &s_;
    GifScanner::Position &at_;
    BufferedReader &in_;
    ScanResult &r_;
    const std::uint64_t pauseAt_;
    bool waiting_ = false;
    bool paused_ = false;
};

GifScanner::GifScanner(const Limits &limits, std::uint64_t workingBytes)
    : limits_(limits)
    , workingBytes_(workingBytes)
{
}

GifScanner::Progress GifScanner::run(BufferedReader &in, ScanResult &result, std::uint64_t pauseAt)
{
    if (done())
        return Progress::Done;
    return ScanStep(*this, in, result, pauseAt).run();
}

} // namespace quorvel::core
