// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// The bench's command line: the user-facing options and the internal child modes.
class BenchOptions {
public:
    enum class Mode {
        Bench, // the whole bench
        Worker, // --worker DECODER FILE: a peer's child process
        Single, // --single DECODER FILE: one decode, under callgrind
        WidgetChild, // --widget-child TEST FILE [ARG]: one widget figure, in its own process
    };

    bool parse(int argc, char **argv, std::string *problem);
    static const char *usage();

    Mode mode = Mode::Bench;
    bool shortMode = false;
    bool skipCallgrind = false;
    bool skipWidget = false;
    bool parallelOnly = false; // only the parallel decoder's scaling
    bool engineOnly = false; // only EngineBench's figures
    std::string corpusDir;
    std::string cacheDir;
    std::string resultsFile;
    std::string only; // keep only inputs whose label contains this
    std::string decoder; // child modes
    std::string file;
    std::string widgetTest;
    std::string widgetArgument;
};

} // namespace quorvel::bench
