// SPDX-License-Identifier: MIT
#include "engine/gif/errors.h"

namespace quorvel::core {

std::string_view toString(Error error)
{
    switch (error) {
    case Error::None:
        return "no error";
    case Error::FileNotFound:
        return "file not found";
    case Error::AccessDenied:
        return "permission denied";
    case Error::NotRegularFile:
        return "not a regular file";
    case Error::ReadFailed:
        return "the file could not be read";
    case Error::FileTooLarge:
        return "file too large";
    case Error::NotGif:
        return "not a GIF file";
    case Error::NoImageData:
        return "no image data";
    case Error::ImageTooLarge:
        return "image too large";
    case Error::OutOfMemory:
        return "not enough memory";
    case Error::NameTooLong:
        return "file name too long";
    case Error::SymlinkLoop:
        return "too many levels of symbolic links";
    }
    return "unknown error";
}

std::string ErrorInfo::message() const
{
    std::string text(toString(code));
    if (code == Error::ImageTooLarge && (width != 0 || height != 0))
        text += " (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return text;
}

std::string Warning::message() const
{
    const std::string at = std::to_string(frame);
    switch (kind) {
    case WarningKind::Truncated:
        return "truncated at frame " + at;
    case WarningKind::BadLzwCode:
        return "bad LZW code in frame " + at;
    case WarningKind::BadLzwCodeSize:
        return "bad LZW code size in frame " + at;
    case WarningKind::UnexpectedBlock:
        return "unexpected data after frame " + at;
    case WarningKind::TooManyFrames:
        return "too many frames (stopped at frame " + at + ")";
    case WarningKind::ReadFailed:
        return "read failed at frame " + at;
    case WarningKind::TooLittleData:
        return "too little image data in frame " + at;
    }
    return "damaged at frame " + at;
}

} // namespace quorvel::core
