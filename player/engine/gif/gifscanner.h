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
class GifScanner {
public:
    // workingBytes: what the decoder keeps besides the canvas and the frame
    // index (buffers and tables), counted against limits.memoryBudgetBytes.
    static ScanResult scan(BufferedReader &in, const Limits &limits, std::uint64_t workingBytes);
};

} // namespace quorvel::core
