// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace quorvel::bench {

// Many small animations at once against QMovie on the same files: CPU,
// memory and wake-ups of 200 views in a scroll area (all in view, 20 in
// view), of a list view whose delegate paints one movie per row, and of the
// 20 views alone. Each setup runs in a child process of its own on the
// offscreen platform.
class ManyBench {
public:
    // Writes the 50 animations into cacheDir (once) and prints the lines.
    static void measure(const std::string &program, const std::string &cacheDir, bool shortMode);

    // The folder in cacheDir holding the animations emote-0.gif to
    // emote-(kAnimationFiles - 1).gif (28 x 28 to 160 x 160, 8 to 24
    // frames), written the first time; empty when they could not be written.
    static std::string animationFolder(const std::string &cacheDir);
    static constexpr int kAnimationFiles = 50;

    // The --many-child process: argv[2] the setup, argv[3] the folder of
    // animations, argv[4] the seconds to measure.
    static int childMain(int argc, char **argv);
};

} // namespace quorvel::bench
