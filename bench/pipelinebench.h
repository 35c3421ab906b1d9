// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

struct PipelineFigures {
    int files = 0;
    double oneThreadMs = 0; // decode + composite + copy to the display image, one thread
    double pipelineMs = 0; // wall time with a worker decoding ahead
    double mainThreadMs = 0; // of which the main thread was busy (the copies)
    std::string note;
};

// Our engine with threads. decodeNext composites as it decodes, so the split
// the interface allows is: a worker decodes and composites frame n + 1 while
// the main thread copies frame n into the image it paints (as the widget
// does), through a ring of two frame buffers.
class PipelineBench {
public:
    static PipelineFigures measure(const std::vector<std::string> &files, bool shortMode);
    static void print(const PipelineFigures &figures);
    static std::string toJson(const PipelineFigures &figures);
};

} // namespace quorvel::bench
