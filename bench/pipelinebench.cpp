// SPDX-License-Identifier: MIT
#include "pipelinebench.h"

#include "engine/gif/gifdecoder.h"
#include "inputfile.h"
#include "jsontext.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace quorvel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorvel::core;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<GifDecoder> openDecoder(const std::vector<std::uint8_t> &bytes)
{
    ErrorInfo error;
    return GifDecoder::open(
        std::make_unique<MemorySource>(std::as_bytes(std::span(bytes))), Limits{}, &error);
}

double oneThread(const std::vector<std::uint8_t> &bytes, std::vector<std::byte> &canvas,
    std::vector<std::byte> &display)
{
    const auto start = Clock::now();
    std::unique_ptr<GifDecoder> decoder = openDecoder(bytes);
    if (!decoder)
        return 0;
    const std::size_t stride = std::size_t{decoder->width()} * 4;
    const std::size_t size = stride * decoder->height();
    canvas.resize(std::max(canvas.size(), size));
    display.resize(std::max(display.size(), size));
    const CanvasView view{canvas.data(), decoder->width(), decoder->height(), stride};
    for (;;) {
        const DecodeResult result = decoder->decodeNext(view);
        if (result.status == DecodeStatus::End || result.status == DecodeStatus::Failed)
            break;
        std::memcpy(display.data(), canvas.data(), size);
        if (result.status == DecodeStatus::LastFrame)
            break;
    }
    return msSince(start);
}

// A worker decodes into its canvas and hands a copy over through two slots;
// the main thread copies each handed frame into the display image.
double decodeAhead(const std::vector<std::uint8_t> &bytes, std::vector<std::byte> &canvas,
    std::vector<std::byte> &display, double *mainBusyMs)
{
    const auto start = Clock::now();
    std::unique_ptr<GifDecoder> decoder = openDecoder(bytes);
    if (!decoder)
        return 0;
    const std::size_t stride = std::size_t{decoder->width()} * 4;
    const std::size_t size = stride * decoder->height();
    canvas.resize(std::max(canvas.size(), size));
    display.resize(std::max(display.size(), size));
    static constexpr int kSlots = 2;
    std::vector<std::byte> slots[kSlots];
    for (auto &slot : slots)
        slot.resize(size);
    bool full[kSlots] = {false, false};
    bool done = false;
    std::mutex mutex;
    std::condition_variable changed;

    std::thread worker([&] {
        const CanvasView view{canvas.data(), decoder->width(), decoder->height(), stride};
        for (int next = 0;; next = (next + 1) % kSlots) {
            const DecodeResult result = decoder->decodeNext(view);
            const bool drawn
                = result.status == DecodeStatus::Ok || result.status == DecodeStatus::LastFrame;
            if (drawn) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !full[next]; });
                lock.unlock();
                std::memcpy(slots[next].data(), canvas.data(), size);
                lock.lock();
                full[next] = true;
            }
            if (!drawn || result.status == DecodeStatus::LastFrame) {
                std::lock_guard lock(mutex);
                done = true;
                changed.notify_all();
                return;
            }
            changed.notify_all();
        }
    });

    double busy = 0;
    for (int next = 0;; next = (next + 1) % kSlots) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return full[next] || done; });
        if (!full[next])
            break;
        lock.unlock();
        const auto copyStart = Clock::now();
        std::memcpy(display.data(), slots[next].data(), size);
        busy += msSince(copyStart);
        lock.lock();
        full[next] = false;
        changed.notify_all();
    }
    worker.join();
    *mainBusyMs += busy;
    return msSince(start);
}

} // namespace

PipelineFigures PipelineBench::measure(const std::vector<std::string> &files, bool shortMode)
{
    PipelineFigures figures;
    const int runs = shortMode ? 1 : 3;
    std::vector<std::byte> canvas;
    std::vector<std::byte> display;
    for (const std::string &path : files) {
        std::string error;
        const std::vector<std::uint8_t> bytes = InputFile::read(path, &error);
        if (!error.empty())
            continue;
        // Warm the buffers once, then keep the best of a few runs of each.
        oneThread(bytes, canvas, display);
        double single = 1e300;
        double ahead = 1e300;
        double busyBest = 0;
        for (int i = 0; i < runs; ++i) {
            single = std::min(single, oneThread(bytes, canvas, display));
            double busy = 0;
            const double wall = decodeAhead(bytes, canvas, display, &busy);
            if (wall < ahead) {
                ahead = wall;
                busyBest = busy;
            }
        }
        figures.oneThreadMs += single;
        figures.pipelineMs += ahead;
        figures.mainThreadMs += busyBest;
        ++figures.files;
    }
    figures.note = "decodeNext composites as it decodes, so the worker does decode + composite "
                   "and the main thread only copies frames into the painted image";
    return figures;
}

void PipelineBench::print(const PipelineFigures &figures)
{
    if (figures.files == 0) {
        std::printf("\nthreads: skipped (no file decoded by our engine)\n");
        return;
    }
    std::printf("\nthreads: %d files, decode + composite + copy to the painted image: one "
                "thread %.1f ms; worker decoding ahead + main thread painting %.1f ms wall "
                "(%.2fx), main thread busy %.1f ms (%.1f%% of one thread)\n",
        figures.files, figures.oneThreadMs, figures.pipelineMs,
        figures.pipelineMs > 0 ? figures.oneThreadMs / figures.pipelineMs : 0.0,
        figures.mainThreadMs,
        figures.oneThreadMs > 0 ? 100.0 * figures.mainThreadMs / figures.oneThreadMs : 0.0);
    std::printf("  (%s)\n", figures.note.c_str());
    std::fflush(stdout);
}

std::string PipelineBench::toJson(const PipelineFigures &figures)
{
    return "{\"files\": " + std::to_string(figures.files)
        + ", \"one_thread_ms\": " + JsonText::number(figures.oneThreadMs)
        + ", \"pipeline_ms\": " + JsonText::number(figures.pipelineMs)
        + ", \"main_thread_ms\": " + JsonText::number(figures.mainThreadMs) + "}";
}

} // namespace quorvel::bench
