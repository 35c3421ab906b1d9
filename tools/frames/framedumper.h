// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

class OutputDir;
class QIODevice;

// Decodes one GIF with the engine and records what it drew: a PNG of the
// whole canvas after each frame plus frames.json, or only the JSON. The JSON
// is written as the frames are decoded, so memory does not grow with them.
class FrameDumper {
public:
    enum class Output : std::uint8_t {
        Files, // OUTDIR/frame-NNNN.png and OUTDIR/frames.json
        InfoOnly, // every frame decoded, no file written; the JSON goes to stdout
    };

    // Failures the tests make happen where the system would make them only
    // under pressure (from QUORVEL_FRAMES_FAULTS, see main.cpp).
    struct Faults {
        // PNG writer threads that start; the next start fails as when the
        // system has no more threads.
        std::optional<unsigned> writerThreads;
        // The PNG of this frame runs out of memory on the thread writing it.
        std::optional<std::uint32_t> pngOutOfMemoryAt;
    };

    struct Options {
        std::string inputPath; // bytes as the OS takes them
        QByteArray outputDir; // the same; only for Output::Files
        Output output = Output::Files;
        std::optional<std::uint32_t> maxFrames; // stop after this many frames
        // Threads that decode (the engine's pool) and write PNGs; 1: none
        // besides the calling one.
        unsigned threads = 1;
        Faults faults;
    };

    explicit FrameDumper(Options options);

    // Does the whole dump. Returns the exit status: 0 when at least one frame
    // was decoded, 1 when none was (the JSON then carries the error), when
    // memory ran out (the error "not enough memory") or when the output could
    // not be written (the PNGs written are removed and no frames.json is).
    int run();

private:
    std::optional<int> dump(QIODevice &json, const OutputDir *dir);
    void removeOutput(const OutputDir &dir) const;

    Options options_;
    // frame-0000.png ... up to this one (excluded) may have been written.
    std::uint32_t pngsStarted_ = 0;
};
