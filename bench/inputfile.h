// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::bench {

// Whole files read into memory before anything is timed.
class InputFile {
public:
    // The file's bytes; empty with *error set when it cannot be read.
    static std::vector<std::uint8_t> read(const std::string &path, std::string *error);
};

} // namespace quorvel::bench
