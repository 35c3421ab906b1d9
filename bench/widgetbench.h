// SPDX-License-Identifier: MIT
#pragma once

#include "benchoptions.h"

#include <map>
#include <string>

namespace quorvel::bench {

// Load, memory, CPU, timer and timing figures of the Quorvel widget, each
// measured in a child process of its own (offscreen QApplication), so that
// one figure's memory or timers never colour another's.
class WidgetBench {
public:
    // files: the generated playback inputs by short name ("gen-big", "gen-sprite", ...).
    // Prints the figures beside their goals; returns them as JSON.
    static std::string measure(const std::string &program,
        const std::map<std::string, std::string> &files, bool shortMode);

    // The --widget-child process.
    static int childMain(int argc, char **argv, const BenchOptions &options);
};

} // namespace quorvel::bench
