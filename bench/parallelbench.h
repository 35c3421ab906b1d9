// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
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

// A file the pool takes: its time with a pool of `threads` over its time
// without, over interleaved pairs, with nothing else running ("quiet") and
// beside a busy loop on every CPU the process may use.
struct PoolAgainstOne {
    std::string label;
    unsigned threads = 0;
    int pairs = 0;
    double quietMedian = 0, quietUpper = 0; // upper: the 95 % bound of the median
    double busyMedian = 0, busyUpper = 0;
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
    // Which files the pool takes (the decoder decides, from what it has
    // timed), and those files against one thread.
    // (label, calls of the path check's counted ones that took the pool)
    std::vector<std::pair<std::string, int>> paths;
    std::vector<PoolAgainstOne> poolAgainstOne;
    // For scale: one thread on both sides of the same pairs, on the first
    // file that takes the pool (threads 1; pairs 0: not measured).
    PoolAgainstOne sameSide;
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
    static constexpr double kPoolGoal = 1.03; // the pool's upper bound, against one thread

    static ParallelFigures measure(const std::vector<ParallelInput> &inputs, bool shortMode);
    static void print(const ParallelFigures &figures);
    static std::string toJson(const ParallelFigures &figures);
};

} // namespace quorvel::bench
