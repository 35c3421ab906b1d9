// SPDX-License-Identifier: MIT
#include "benchoptions.h"

#include <filesystem>

namespace quorvel::bench {

const char *BenchOptions::usage()
{
    return "usage: quorvel-bench [--short] [--corpus DIR] [--cache DIR] [--results FILE]\n"
           "                     [--only TEXT] [--no-callgrind] [--no-widget] [--parallel-only]\n"
           "                     [--engine-only]\n"
           "  --short         small inputs and one run (CI)\n"
           "  --corpus DIR    real-world GIFs (default: the build's QUORVEL_CORPUS_DIR)\n"
           "  --cache DIR     where generated inputs are kept (default: BUILD/bench-inputs)\n"
           "  --results FILE  machine-readable results (default: BUILD/bench-results.json)\n"
           "  --only TEXT     only the inputs whose name contains TEXT\n"
           "  --parallel-only only the parallel decoder's scaling (no peers, no widget)\n"
           "  --engine-only   only the emote, compositing and preload figures\n";
}

bool BenchOptions::parse(int argc, char **argv, std::string *problem)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The binary sits in BUILD/bin; defaults live beside it in BUILD.
    const fs::path build = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path();
    corpusDir = QUORVEL_BENCH_CORPUS_DIR;
    cacheDir = (build / "bench-inputs").string();
    resultsFile = (build / "bench-results.json").string();

    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                *problem = argument + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (argument == "--short") {
            shortMode = true;
        } else if (argument == "--no-callgrind") {
            skipCallgrind = true;
        } else if (argument == "--no-widget") {
            skipWidget = true;
        } else if (argument == "--engine-only") {
            engineOnly = true;
        } else if (argument == "--parallel-only") {
            parallelOnly = true;
        } else if (argument == "--corpus" || argument == "--cache" || argument == "--results"
            || argument == "--only") {
            std::string &target = argument == "--corpus" ? corpusDir
                : argument == "--cache"                  ? cacheDir
                : argument == "--results"                ? resultsFile
                                                         : only;
            if (!value(target))
                return false;
        } else if (argument == "--worker" || argument == "--single") {
            mode = argument == "--worker" ? Mode::Worker : Mode::Single;
            if (!value(decoder) || !value(file))
                return false;
        } else if (argument == "--widget-child") {
            mode = Mode::WidgetChild;
            if (!value(widgetTest) || !value(file))
                return false;
            if (i + 1 < argc)
                widgetArgument = argv[++i];
        } else {
            *problem = "unknown argument " + argument;
            return false;
        }
    }
    return true;
}

} // namespace quorvel::bench
