// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// The memory of each corpus file played alone, against QMovie (CacheNone)
// on the same file: one child process a file a side, a view shown offscreen
// playing one loop; the peak RSS above the process's before the load.
class FileMemoryBench {
public:
    // Prints the worst ratio and its file, and every file above the goal.
    // Short mode: the few smallest files only.
    static void measure(
        const std::string &program, const std::vector<std::string> &files, bool shortMode);

    static bool isChild(int argc, char **argv);
    // --file-memory-child ours|qmovie FILE
    static int childMain(int argc, char **argv);
};

} // namespace quorvel::bench
