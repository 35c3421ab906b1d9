// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace quorvel::bench {

// Playback with every frame kept, against QMovie's CacheAll on the same
// files in the same run: one view (a Quorvel, a QLabel with a QMovie) of the
// dense 480 x 270 animation and of a 1920 x 1080 one, cacheMode CacheAll on
// both sides, each in a child process of its own, offscreen. After the first
// loop (which both spend decoding and keeping frames) the CPU per second of
// playback and the memory above the process's own before the load.
class CachedBench {
public:
    static void measure(const std::string &program, const std::string &cacheDir, bool shortMode);

    // The --cached-child process: argv[2] the side ("ours", "qmovie"),
    // argv[3] the file, argv[4] the seconds to measure.
    static int childMain(int argc, char **argv);
};

} // namespace quorvel::bench
