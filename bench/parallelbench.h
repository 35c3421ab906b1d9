// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

struct ParallelInput {
    std::string path;
    std::string label;
};

struct ParallelRow {
    std::string label;
    long frames = 0;
    bool counted = false; // takes at least kMinMs on one thread here: in the speed-up figures
    std::vector<double> ms; // median per thread count, index 0 = 1 thread; < 0: not measured
};

struct ParallelFigures {
    unsigned cpus = 0; // CPUs this process may use
    unsigned maxThreads = 0; // the most threads measured
    std::vector<ParallelRow> rows;
    std::vector<double> geomean; // speed-up per thread count over the counted rows
    int counted = 0;
    // Files under kMinMs on a pool that decides for itself (they stay on one
    // thread): their time beside one thread's.
    double smallGeomean = 0;
    double smallWorst = 0;
    std::string smallWorstLabel;
    int smallFiles = 0;
    unsigned smallThreads = 0;
    // For scale: how many times as fast n threads of pure arithmetic run as
    // one (index n - 1; < 0: not measured). Load from other programs shows here.
    std::vector<double> arithmetic;
    // For scale: while maxThreads threads read the clock in a loop, the
    // share of their time lost in gaps of over kPauseUs (the system, or on a
    // virtual machine its host, running something else) and the longest.
    double pausedShare = -1;
    double longestPauseMs = -1;
};

// Decode + composite of every frame in memory with the parallel decoder,
// from 1 (no pool: today's single-threaded decoder) to 8 threads, the pool
// made before timing, medians of interleaved runs; speed-ups over the files
// that take at least kMinMs on one thread.
class ParallelBench {
public:
    static constexpr double kMinMs = 20;
    static constexpr unsigned kMaxThreads = 8;

    static ParallelFigures measure(const std::vector<ParallelInput> &inputs, bool shortMode);
    static void print(const ParallelFigures &figures);
    static std::string toJson(const ParallelFigures &figures);
};

} // namespace quorvel::bench
