// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace quorvel::bench {

// The QML item against Qt Quick's AnimatedImage on the same files in the same
// run: the GUI thread's CPU per second of playback (with the render thread's,
// Mesa's and the whole process's beside it, since software OpenGL draws on
// the CPU for both) and the peak memory, for one dense animation and for 200
// small ones in a GridView. Each setup runs in a child process of its own,
// on an Xvfb display of the bench's own (offscreen with Qt Quick's software
// renderer when Xvfb is missing).
class QuickBench {
public:
    // Prints the lines; returns them as JSON (null when nothing was measured).
    static std::string measure(
        const std::string &program, const std::string &cacheDir, bool shortMode);

    // The --quick-child process: argv[2] the item ("quorvel", "animatedimage"),
    // argv[3] the setup ("dense", "grid"), argv[4] its file or folder,
    // argv[5] the seconds to settle, argv[6] the seconds to measure,
    // argv[7] the X display (":N", or "-" for offscreen).
    static int childMain(int argc, char **argv);
};

} // namespace quorvel::bench
