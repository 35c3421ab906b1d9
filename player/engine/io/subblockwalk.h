// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bufferedreader.h"

#include <cstdint>

namespace quorvel::core {

// How a walk over data sub-blocks ended.
enum class WalkEnd : std::uint8_t {
    Terminator, // the zero-length sub-block was read
    Stopped, // the caller's take() stopped it
    OutOfData, // the data ran out before a length (in.status() says why; NotYet
               // when the bytes may still arrive)
};

// Walks data sub-blocks from in's position: each is a length byte and that
// many bytes, up to a zero length. take(length) reads or skips the bytes of
// each and returns whether to go on. The one place where sub-block lengths
// are read; what becomes of the bytes is the caller's.
template <class Take> WalkEnd walkSubBlocks(BufferedReader &in, Take &&take)
{
    for (;;) {
        std::uint8_t length = 0;
        if (!in.readByte(length))
            return WalkEnd::OutOfData;
        if (length == 0)
            return WalkEnd::Terminator;
        if (!take(length))
            return WalkEnd::Stopped;
    }
}

} // namespace quorvel::core
