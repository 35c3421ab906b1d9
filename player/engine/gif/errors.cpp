// SPDX-License-Identifier: MIT
#include "engine/gif/errors.h"

namespace quorvel::core {

// Turns error and warning codes into English text, with switch cases expanded from the lists in
// errorlist.h, so a new row there needs no change here. The view returned refers to a string
// literal and stays valid.
std::string_view toString(Error error)
{
    switch (error) {
#define QUORVEL_ERROR_CASE(name, text)                                                             \
    case Error::name:                                                                              \
        return text;
        QUORVEL_ERRORS(QUORVEL_ERROR_CASE)
#undef QUORVEL_ERROR_CASE
    }
    return "unknown error";
}

std::string ErrorInfo::message() const
{
    std::string text(toString(code));
    // With both sizes 0 the text stays "image too large", without "(0 x 0)".
    if (code == Error::ImageTooLarge && (width != 0 || height != 0))
        text += " (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return text;
}

std::string Warning::message() const
{
    const std::string at = std::to_string(frame);
    switch (kind) {
#define QUORVEL_WARNING_CASE(name, before, after)                                                  \
    case WarningKind::name:                                                                        \
        return before + at + after;
        QUORVEL_WARNINGS(QUORVEL_WARNING_CASE)
#undef QUORVEL_WARNING_CASE
    }
    // Only for a kind outside the list; TooManyFrames at 12 gives "too many frames (stopped at
    // frame 12)".
    return "damaged at frame " + at;
}

} // namespace quorvel::core
