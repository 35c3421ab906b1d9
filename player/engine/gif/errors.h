// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::core {

// Why an animation could not be opened at all. Damage found after the first
// frame is never an Error: it ends the animation and is kept as a Warning.
enum class Error : std::uint8_t {
    None,
    FileNotFound, // the path names nothing
    AccessDenied, // permissions
    NotRegularFile, // a directory, FIFO, device, socket
    ReadFailed, // an I/O error while reading
    FileTooLarge, // preload asked for more than Limits::maxFileBytes
    NotGif, // empty, too short for a header, or a bad signature
    NoImageData, // the file holds no usable frame
    ImageTooLarge, // canvas above Limits::maxCanvasPixels
    OutOfMemory, // an allocation would pass Limits::memoryBudgetBytes, or failed
    NameTooLong, // the path, or one of its components, is longer than the system takes
    SymlinkLoop, // too many symbolic links while resolving the path
};

// A short lower-case text a person understands: "file not found", "not a GIF file".
std::string_view toString(Error error);

// An Error with the facts that make its text precise.
struct ErrorInfo {
    Error code = Error::None;
    std::uint32_t width = 0; // for ImageTooLarge: the canvas asked for
    std::uint32_t height = 0;

    explicit operator bool() const { return code != Error::None; }
    // toString(code), with details: "image too large (70000 x 70000)".
    std::string message() const;
};

// Damage that ended the animation early, or input the decoder had to correct.
enum class WarningKind : std::uint8_t {
    Truncated, // the file ends inside or before a frame
    BadLzwCode, // a code beyond the next free table entry
    BadLzwCodeSize, // LZW minimum code size above 11: the animation ends before that frame
    UnexpectedBlock, // a byte that starts no block where one must start
    TooManyFrames, // the frame index would pass the memory budget
    ReadFailed, // the file could not be read again (changed, shrunk, I/O error)
    TooLittleData, // the LZW data ends (end code or last sub-block) before the frame is filled
};

struct Warning {
    WarningKind kind;
    std::uint32_t frame; // zero-based index of the frame it concerns

    // "truncated at frame 12", "bad LZW code in frame 3", ...
    std::string message() const;
    bool operator==(const Warning &) const = default;
};

} // namespace quorvel::core
