// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/errorlist.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::core {

// Why an animation could not be opened at all (the list and each one's
// meaning: errorlist.h). Damage found after the first frame is never an
// Error: it ends the animation and is kept as a Warning.
enum class Error : std::uint8_t {
#define QUORVEL_ERROR_NAME(name, text) name,
    QUORVEL_ERRORS(QUORVEL_ERROR_NAME)
#undef QUORVEL_ERROR_NAME
};
inline constexpr std::size_t kErrorCount = 0
#define QUORVEL_ERROR_ONE(name, text) +1
    QUORVEL_ERRORS(QUORVEL_ERROR_ONE)
#undef QUORVEL_ERROR_ONE
    ;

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

// Damage that ended the animation early, or input the decoder had to correct
// (the list and each one's meaning: errorlist.h).
enum class WarningKind : std::uint8_t {
#define QUORVEL_WARNING_NAME(name, before, after) name,
    QUORVEL_WARNINGS(QUORVEL_WARNING_NAME)
#undef QUORVEL_WARNING_NAME
};
inline constexpr std::size_t kWarningKindCount = 0
#define QUORVEL_WARNING_ONE(name, before, after) +1
    QUORVEL_WARNINGS(QUORVEL_WARNING_ONE)
#undef QUORVEL_WARNING_ONE
    ;

struct Warning {
    WarningKind kind;
    std::uint32_t frame; // zero-based index of the frame it concerns

    // "truncated at frame 12", "bad LZW code in frame 3", ...
    std::string message() const;
    bool operator==(const Warning &) const = default;
};

} // namespace quorvel::core
