// SPDX-License-Identifier: MIT
#include "workerloop.h"

#include "decoderrunner.h"
#include "framehasher.h"
#include "inputfile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace quorvel::bench {

namespace {

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Keeps a copy of one frame's canvas, rows packed, transparent pixels zeroed.
class FrameCapture final : public FrameSink {
public:
    explicit FrameCapture(long wanted)
        : wanted_(wanted)
    {
    }
    void frame(const std::uint8_t *rgba, std::uint32_t frameWidth, std::uint32_t frameHeight,
        std::size_t stride) override
    {
        if (seen_++ != wanted_)
            return;
        width = frameWidth;
        height = frameHeight;
        pixels.resize(std::size_t{frameWidth} * frameHeight * 4);
        for (std::uint32_t y = 0; y < frameHeight; ++y)
            std::memcpy(pixels.data() + std::size_t{y} * frameWidth * 4, rgba + stride * y,
                std::size_t{frameWidth} * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            if (pixels[i + 3] == 0)
                pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
        }
    }
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;

private:
    long wanted_;
    long seen_ = 0;
};

void flatten(std::string &text)
{
    for (char &c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
}

} // namespace

int WorkerLoop::run(const std::string &decoder, const std::string &path)
{
    const int answerFd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::FILE *answers = fdopen(answerFd, "w");
    if (!answers)
        return 2;
    auto answer = [&](const std::string &line) {
        std::fputs(line.c_str(), answers);
        std::fputc('\n', answers);
        std::fflush(answers);
    };

    std::unique_ptr<DecoderRunner> runner = DecoderRunner::create(decoder);
    std::string error;
    const std::vector<std::uint8_t> bytes = InputFile::read(path, &error);
    if (!runner || !error.empty()) {
        answer("fail " + (runner ? error : "unknown decoder " + decoder));
        return 1;
    }
    answer("ready " + std::to_string(bytes.size()));

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command.rfind("time ", 0) == 0) {
            const long repeats = std::max(1L, std::stol(command.substr(5)));
            long frames = 0;
            const std::int64_t start = monotonicNs();
            for (long i = 0; i < repeats && frames >= 0; ++i)
                frames = runner->run(bytes, nullptr, &error);
            const std::int64_t elapsed = monotonicNs() - start;
            if (frames < 0) {
                flatten(error);
                answer("fail " + error);
            } else {
                answer("ok " + std::to_string(elapsed) + " " + std::to_string(frames));
            }
        } else if (command == "hash") {
            FrameHasher hasher;
            const long frames = runner->run(bytes, &hasher, &error);
            if (frames < 0) {
                flatten(error);
                answer("fail " + error);
                continue;
            }
            std::string line = "hash " + std::to_string(frames) + " " + std::to_string(hasher.width)
                + " " + std::to_string(hasher.height);
            char hex[24];
            for (const std::uint64_t hash : hasher.hashes) {
                std::snprintf(hex, sizeof hex, " %016" PRIx64, hash);
                line += hex;
            }
            answer(line);
        } else if (command.rfind("dump ", 0) == 0) {
            // "dump K PATH": frame K's canvas, transparent pixels as zeros, raw RGBA.
            std::istringstream in(command.substr(5));
            long wanted = 0;
            std::string target;
            in >> wanted >> target;
            FrameCapture capture(wanted);
            if (runner->run(bytes, &capture, &error) < 0 || capture.pixels.empty()) {
                answer("fail no frame " + std::to_string(wanted));
                continue;
            }
            std::FILE *out = std::fopen(target.c_str(), "wb");
            const bool written = out
                && std::fwrite(capture.pixels.data(), 1, capture.pixels.size(), out)
                    == capture.pixels.size();
            if (out)
                std::fclose(out);
            answer(written ? "dumped " + std::to_string(capture.width) + " "
                        + std::to_string(capture.height)
                           : "fail cannot write " + target);
        } else if (command == "quit") {
            break;
        }
    }
    return 0;
}

} // namespace quorvel::bench
