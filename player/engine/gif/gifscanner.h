// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/errors.h"
#include "engine/gif/gifdecoder.h"
#include "engine/gif/limits.h"
#include "engine/io/bufferedreader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::core {

// What the structure scan learns about a file without decoding image data.
struct ScanResult {
    ErrorInfo error;
    std::uint32_t screenWidth = 0, screenHeight = 0; // logical screen as stored
    std::uint32_t canvasWidth = 0, canvasHeight = 0; // grown to contain the first frame
    std::uint16_t globalColorTableEntries = 0; // 0: none
    std::array<std::uint8_t, 256 * 3> globalColorTable{};
    std::optional<std::uint16_t> loopCount;
    std::vector<FrameInfo> frames;
    std::vector<Warning> warnings;
    // Set when the data ran out inside the last frame, which counts: that
    // frame is damaged (one of the warnings).
    std::optional<Warning> damage;
    // Largest clipped rectangle (in bytes) a "restore to previous" frame saves.
    std::uint64_t savedRectBytes = 0;

    // Sub-block starts inside frames' image data, one after every
    // kDataMarkBytes of data, in file order: where threads can each join a
    // stretch of one frame's sub-blocks at once.
    struct DataMark {
        std::uint64_t offset; // of the sub-block's length byte
        std::uint64_t joined; // the frame's data bytes before it
        std::uint32_t frame;
    };
    static constexpr std::uint64_t kDataMarkBytes = 256 * 1024;
    std::vector<DataMark> dataMarks;
};

// Walks the block structure of a GIF: header, logical screen, colour tables,
// extensions and image descriptors, skipping every data sub-block by its
// length. Damage after the first frame ends the list with a warning; a file
// without a usable frame gives an error.
//
// The walk can stop and go on later from where it stopped: where bytes have
// not arrived yet (a source still growing), and, once frame 0 is complete, at
// a point the caller chooses (to show frame 0 before the rest is scanned).
// While it has not ended, the result lists only frames whose data has all
// been read, up to its block terminator.
class GifScanner {
public:
    enum class Progress : std::uint8_t {
        Done, // the trailer, the end of the data, damage or an error: the result is final
        Waiting, // the bytes that follow have not arrived yet: run() again once more have
        Paused, // stopped at pauseAt: run() again to go on
    };
    static constexpr std::uint64_t kNoPause = ~std::uint64_t(0);

    // workingBytes: what the decoder keeps besides the canvas and the frame
    // index (buffers and tables), counted against limits.memoryBudgetBytes.
    GifScanner(const Limits &limits, std::uint64_t workingBytes);

    // Scans on into result (the same object at every call) from where the
    // last call stopped. Stops before the first block that begins at or
    // after pauseAt, but never before frame 0 is complete.
    Progress run(BufferedReader &in, ScanResult &result, std::uint64_t pauseAt = kNoPause);
    bool done() const { return position_.phase == Phase::Done; }
    // Where the next run() begins to read.
    std::uint64_t position() const { return position_.at; }
    // Ends the scan where it stands: the animation ends at the last frame
    // listed (decoding found it damaged).
    void halt() { position_.phase = Phase::Done; }

private:
    friend class ScanStep;
    enum class Phase : std::uint8_t {
        Header, // the header, the logical screen and the global colour table
        Blocks, // the block that begins at `at`
        SubBlocks, // data sub-blocks, the next one's length at `at`
        LoopBlocks, // a loop extension's sub-blocks, the next one at `at`
        Done,
    };
    struct Position {
        Phase phase = Phase::Header;
        std::uint64_t at = 0; // where the next read begins
        bool image = false; // SubBlocks: they are `frame`'s image data
        std::uint64_t joined = 0; // image data bytes walked so far
        std::uint64_t nextMark = ScanResult::kDataMarkBytes;
    };
    struct GraphicControl {
        std::uint16_t delayCs = 0;
        std::uint8_t disposal = 0;
        std::int16_t transparentIndex = -1;
    };

    Limits limits_;
    std::uint64_t workingBytes_;
    Position position_;
    FrameInfo frame_; // the frame whose image data is being walked
    std::optional<GraphicControl> pending_; // for the next image
};

} // namespace quorvel::core
