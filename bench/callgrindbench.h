// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

struct CallgrindFigure {
    std::string label;
    unsigned long long ours = 0; // instructions of one decode + composite of the whole file
    unsigned long long giflib = 0;
    std::vector<std::string> hotSpots; // ours: the top functions by own instructions
};

// Instruction counts under valgrind's callgrind, ours against giflib: the same
// bench binary decodes one file once in --single mode, counting only inside
// the decode, so the figures repeat on a noisy machine.
class CallgrindBench {
public:
    // The --single child: a decode of path with decoder, counted by callgrind
    // after one uncounted warm-up decode.
    static int singleRun(const std::string &decoder, const std::string &path);

    // Runs the counts for each file (in parallel, one valgrind per decoder
    // and file); empty with *skipped set when valgrind is absent.
    static std::vector<CallgrindFigure> measure(const std::string &program,
        const std::vector<std::pair<std::string, std::string>> &files, const std::string &outDir,
        std::string *skipped);

    static void print(const std::vector<CallgrindFigure> &figures);
    static std::string toJson(const std::vector<CallgrindFigure> &figures);
};

} // namespace quorvel::bench
