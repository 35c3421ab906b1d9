// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// QMovie reading the corpus through our image-format plugin against Qt's own
// GIF plugin. Qt picks a plugin once per process, so each runs in a child of
// its own ("--plugin-child ours|qt ..."): the decode time of every frame
// (QMovie::jumpToNextFrame until the end) and the CPU a QLabel playing the
// file takes, as geomeans of per-file ratios.
class PluginBench {
public:
    static bool isChild(int argc, char **argv);
    static int childMain(int argc, char **argv);
    // Prints the two figures and returns them as JSON ("null" when skipped).
    static std::string measure(
        const std::string &program, const std::vector<std::string> &files, bool shortMode);
};

} // namespace quorvel::bench
