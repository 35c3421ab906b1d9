// SPDX-License-Identifier: MIT
#pragma once

#include "engine/gif/errors.h"

#include <cstdint>

namespace quorvel::core {

// Whether the bytes asked for were there: the answer of every reader in the
// engine (the buffered reader, the sub-block reader and, through them, the
// scan and the frame decoder).
enum class DataStatus : std::uint8_t {
    Complete, // every byte asked for was read
    Truncated, // the data ends first: the file is shorter than its blocks say
    ReadFailed, // the source reported an error
    NotYet, // the bytes have not arrived yet but may still come (a GrowingSource)
};

// The warning for data that ran out: the one place where a read error and
// the end of the file are told apart. Bytes not yet arrived are never
// damage: only data known to be complete is decoded, so none of its readers
// meets NotYet, and should one, it counts as the end of the data.
constexpr WarningKind warningFor(DataStatus status)
{
    return status == DataStatus::ReadFailed ? WarningKind::ReadFailed : WarningKind::Truncated;
}

} // namespace quorvel::core
