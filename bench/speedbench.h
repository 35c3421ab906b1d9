// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel::bench {

class WorkerProcess;

struct BenchInput {
    std::string path;
    std::string label; // short name for the table
    bool corpus = false; // counts towards the geometric means
};

struct DecoderOutcome {
    bool ok = false;
    std::string failure; // why not ok: the decoder's refusal or how its process ended
    bool crashed = false;
    double medianMs = 0;
    std::vector<double> samplesMs;
    long frames = 0;
    std::uint32_t width = 0, height = 0;
    std::string agreement; // against ours: "same", or where and how it differs
};

struct FileOutcome {
    BenchInput input;
    std::uint64_t bytes = 0;
    std::map<std::string, DecoderOutcome> decoders;
};

// Decode + composite of every frame, ours against giflib, stb_image and Qt,
// each decoder in a child process per file, runs interleaved, medians
// compared; then every decoder's frames are compared with ours.
class SpeedBench {
public:
    static const std::vector<std::string> &decoders(); // ours first
    static const std::vector<std::string> &peers(); // the others

    // scratchDir: where frames are dumped for the agreement check.
    SpeedBench(std::string program, bool shortMode, std::string scratchDir);

    FileOutcome measure(const BenchInput &input);
    static void printHeader();
    static void printRow(const FileOutcome &outcome);
    // The geometric-mean lines and the list of failures; true when our
    // engine crashed on some file.
    static void printSummary(const std::vector<FileOutcome> &outcomes);
    static std::string toJson(const std::vector<FileOutcome> &outcomes);
    static double geomeanSpeedup(
        const std::vector<FileOutcome> &outcomes, const std::string &peer, int *files);

private:
    // Where and how the first differing frame differs, pixel by pixel.
    std::string describeDifference(WorkerProcess &ours, WorkerProcess &peer, long frame);

    std::string program_;
    bool short_;
    std::string scratchDir_;
};

} // namespace quorvel::bench
