// SPDX-License-Identifier: MIT
#include "parallelbench.h"

#include "engine/gif/gifdecoder.h"
#include "engine/parallel/threadpool.h"
#include "inputfile.h"
#include "jsontext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

namespace quorvel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorvel::core;

constexpr double kSampleMs = 40; // repeat quick decodes so that one sample lasts about this long
constexpr int kRounds = 5;
constexpr double kGoal4 = 2.5;
constexpr double kGoal8 = 4.0;
// The path check: calls before the counted ones, then the counted ones.
constexpr int kPathWarmUp = 6;
constexpr int kPathCalls = 4;

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Opens the file in memory and composites every frame; returns the frames
// drawn, or -1 when it cannot be decoded.
long decodeAll(const std::vector<std::uint8_t> &bytes, ThreadPool *pool,
    std::vector<std::byte> &canvas, bool *usedThreads = nullptr)
{
    ErrorInfo error;
    std::unique_ptr<GifDecoder> decoder = GifDecoder::open(
        std::make_unique<MemorySource>(std::as_bytes(std::span(bytes))), Limits{}, &error);
    if (!decoder)
        return -1;
    decoder->setThreadPool(pool);
    const std::size_t stride = std::size_t{decoder->width()} * 4;
    canvas.resize(std::max(canvas.size(), stride * decoder->height()));
    const CanvasView view{canvas.data(), decoder->width(), decoder->height(), stride};
    const DecodeResult result = decoder->decodeThrough(view, ~std::size_t(0));
    if (usedThreads)
        *usedThreads = decoder->lastCallUsedThreads();
    if (result.status == DecodeStatus::End || result.status == DecodeStatus::Failed)
        return -1;
    return long(result.frameIndex) + 1;
}

// Milliseconds per decode, repeated `repeats` times.
double timeDecode(const std::vector<std::uint8_t> &bytes, ThreadPool *pool,
    std::vector<std::byte> &canvas, int repeats)
{
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i)
        decodeAll(bytes, pool, canvas);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / repeats;
}

// Milliseconds per decode over one sample of about kSampleMs at this pool's
// size. The first decode is not timed: it wakes the pool's threads, asleep
// since the last sample, and tells how many decodes fill the sample (as many
// at 8 threads as at one would make its samples 8 times shorter, and a pause
// of the machine weigh 8 times more).
double sampleDecode(
    const std::vector<std::uint8_t> &bytes, ThreadPool *pool, std::vector<std::byte> &canvas)
{
    const double once = timeDecode(bytes, pool, canvas, 1);
    const int repeats = std::clamp(int(std::ceil(kSampleMs / std::max(once, 0.001))), 1, 1000);
    return timeDecode(bytes, pool, canvas, repeats);
}

// Threads spinning until destroyed: the "busy" side of the pool's check.
class BusyLoops {
public:
    explicit BusyLoops(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
        }
    }
    ~BusyLoops()
    {
        stop_.store(true);
        for (std::thread &thread : threads_)
            thread.join();
    }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The median of ratios and, distribution-free, the order statistic that
// bounds it from above with 95 % confidence (the smallest k with
// P(Binomial(n, 1/2) < k) >= 0.975; for 15 pairs the 12th smallest).
std::pair<double, double> medianAndUpper(std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    const int n = int(ratios.size());
    double cumulative = 0;
    int k = n;
    for (int i = 0; i <= n; ++i) {
        cumulative += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0)
            - std::lgamma(n - i + 1.0) - n * std::log(2.0));
        if (cumulative >= 0.975) {
            k = i + 1;
            break;
        }
    }
    return {median(ratios), ratios[std::size_t(std::clamp(k, 1, n) - 1)]};
}

// Pairs of samples without and with the pool (nullptr: without on both
// sides), the order alternating.
std::vector<double> poolRatios(const std::vector<std::uint8_t> &bytes, ThreadPool *pool,
    std::vector<std::byte> &canvas, int pairs)
{
    std::vector<double> ratios;
    for (int p = 0; p < pairs; ++p) {
        double one = 0, pooled = 0;
        if (p % 2) {
            pooled = sampleDecode(bytes, pool, canvas);
            one = sampleDecode(bytes, nullptr, canvas);
        } else {
            one = sampleDecode(bytes, nullptr, canvas);
            pooled = sampleDecode(bytes, pool, canvas);
        }
        ratios.push_back(pooled / one);
    }
    return ratios;
}

// Work per thread for the arithmetic reference: about 50 ms on one core.
constexpr long kArithmeticSteps = 30'000'000;

// Seconds for n threads each running the same dependent multiply-add chain.
double arithmeticSeconds(unsigned n)
{
    std::vector<std::uint64_t> results(std::size_t(n) * 8);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t) {
        threads.emplace_back([&results, t] {
            std::uint64_t x = t + 1;
            for (long i = 0; i < kArithmeticSteps; ++i)
                x = x * 6364136223846793005ull + 1442695040888963407ull;
            results[std::size_t(t) * 8] = x;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gaps between two clock readings longer than this count as pauses.
constexpr double kPauseUs = 50;
constexpr double kPauseMeterSeconds = 0.5;

// n threads read the clock in a loop for kPauseMeterSeconds; returns the share
// of their time lost in pauses and the longest pause in ms.
std::pair<double, double> pauses(unsigned n)
{
    std::vector<double> lost(n), longest(n);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t) {
        threads.emplace_back([&lost, &longest, t] {
            const auto end = Clock::now() + std::chrono::duration<double>(kPauseMeterSeconds);
            auto last = Clock::now();
            for (;;) {
                const auto now = Clock::now();
                const double gap = std::chrono::duration<double, std::micro>(now - last).count();
                if (gap > kPauseUs) {
                    lost[t] += gap;
                    longest[t] = std::max(longest[t], gap);
                }
                last = now;
                if (now >= end)
                    break;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    double total = 0, worst = 0;
    for (unsigned t = 0; t < n; ++t) {
        total += lost[t];
        worst = std::max(worst, longest[t]);
    }
    return {total / (n * kPauseMeterSeconds * 1e6), worst / 1000};
}

std::string goalLine(const ParallelFigures &figures, unsigned threads, double goal)
{
    char text[160];
    if (figures.cpus < threads || figures.counted == 0) {
        std::snprintf(text, sizeof text, "parallel speedup %u threads: n/a (%s)", threads,
            figures.counted == 0 ? "no file takes 20 ms on one thread"
                                 : (std::to_string(figures.cpus) + " CPUs").c_str());
    } else {
        std::snprintf(text, sizeof text, "parallel speedup %u threads: %.2f (goal at least %.1f)",
            threads, figures.geomean[threads - 1], goal);
    }
    return text;
}

} // namespace

ParallelFigures ParallelBench::measure(const std::vector<ParallelInput> &inputs, bool shortMode)
{
    ParallelFigures figures;
    figures.cpus = ThreadPool::availableCpus();
    figures.maxThreads = std::min(kMaxThreads, figures.cpus);
    const int rounds = shortMode ? 1 : kRounds;
    // Pools made once, before anything is timed.
    std::vector<std::unique_ptr<ThreadPool>> pools(figures.maxThreads + 1);
    for (unsigned n = 2; n <= figures.maxThreads; ++n)
        pools[n] = std::make_unique<ThreadPool>(n);

    std::vector<std::byte> canvas;
    double smallLogSum = 0;
    for (const ParallelInput &input : inputs) {
        std::string error;
        const std::vector<std::uint8_t> bytes = InputFile::read(input.path, &error);
        if (!error.empty())
            continue;
        ParallelRow row;
        row.label = input.label;
        row.frames = decodeAll(bytes, nullptr, canvas);
        if (row.frames < 0)
            continue;
        if (figures.maxThreads >= 2) {
            // The path a decoder left to decide takes once the process has
            // timed the file on one thread and on the pool (the first calls
            // try both): how many of the last kPathCalls calls took the pool.
            int pooledCalls = 0;
            for (int call = 0; call < kPathWarmUp + kPathCalls; ++call) {
                bool pooled = false;
                decodeAll(bytes, pools[2].get(), canvas, &pooled);
                pooledCalls += call >= kPathWarmUp && pooled;
            }
            figures.paths.emplace_back(row.label, pooledCalls);
            if (pooledCalls > 0) {
                if (figures.sameSide.pairs == 0) {
                    // For scale, on the first such file: one thread against
                    // one thread through the same pairs, the noise floor of
                    // the bound.
                    const int pairs = shortMode ? 5 : 15;
                    PoolAgainstOne &same = figures.sameSide;
                    same = {row.label, 1, pairs};
                    std::tie(same.quietMedian, same.quietUpper)
                        = medianAndUpper(poolRatios(bytes, nullptr, canvas, pairs));
                    const BusyLoops busy(figures.cpus);
                    std::tie(same.busyMedian, same.busyUpper)
                        = medianAndUpper(poolRatios(bytes, nullptr, canvas, pairs));
                }
                // Short mode: 2 threads and 5 pairs (then the bound is the
                // largest ratio), so that CI's 2 cores stay quick.
                const int pairs = shortMode ? 5 : 15;
                for (unsigned n : {2u, 4u, 8u}) {
                    if (n > figures.maxThreads || (shortMode && n > 2))
                        continue;
                    PoolAgainstOne check{row.label, n, pairs};
                    std::tie(check.quietMedian, check.quietUpper)
                        = medianAndUpper(poolRatios(bytes, pools[n].get(), canvas, pairs));
                    {
                        const BusyLoops busy(figures.cpus); // one on every core the pool may use
                        std::tie(check.busyMedian, check.busyUpper)
                            = medianAndUpper(poolRatios(bytes, pools[n].get(), canvas, pairs));
                    }
                    figures.poolAgainstOne.push_back(check);
                }
            }
        }
        // Whether it counts: its median on one thread here, where the threads
        // are timed too (the speed table's, from a process of its own, is a
        // different measurement of the same thing).
        std::vector<double> first;
        for (int r = 0; r < std::max(rounds, 3); ++r)
            first.push_back(timeDecode(bytes, nullptr, canvas, 1));
        const double once = median(first);
        row.counted = once >= kMinMs;

        if (!row.counted) {
            // Small files: the largest pool, left to decide, beside one thread.
            const unsigned n = figures.maxThreads;
            std::vector<double> one, pooled;
            for (int r = 0; r < rounds; ++r) {
                one.push_back(sampleDecode(bytes, nullptr, canvas));
                pooled.push_back(sampleDecode(bytes, pools[n].get(), canvas));
            }
            const double ratio = median(pooled) / median(one);
            smallLogSum += std::log(ratio);
            ++figures.smallFiles;
            figures.smallThreads = n;
            if (ratio > figures.smallWorst) {
                figures.smallWorst = ratio;
                figures.smallWorstLabel = row.label;
            }
            continue;
        }

        std::vector<std::vector<double>> samples(kMaxThreads);
        for (int r = 0; r < rounds; ++r) {
            for (unsigned n = 1; n <= figures.maxThreads; ++n)
                samples[n - 1].push_back(sampleDecode(bytes, pools[n].get(), canvas));
        }
        for (unsigned n = 1; n <= kMaxThreads; ++n)
            row.ms.push_back(n <= figures.maxThreads ? median(samples[n - 1]) : -1);
        figures.rows.push_back(row);
        std::printf("  %-34s %5ld frames  %8.2f ms on one thread\n", row.label.c_str(), row.frames,
            row.ms[0]);
        std::fflush(stdout);
    }

    figures.geomean.assign(kMaxThreads, -1);
    for (unsigned n = 1; n <= figures.maxThreads; ++n) {
        double logSum = 0;
        int count = 0;
        for (const ParallelRow &row : figures.rows) {
            if (row.ms[0] > 0 && row.ms[n - 1] > 0) {
                logSum += std::log(row.ms[0] / row.ms[n - 1]);
                ++count;
            }
        }
        figures.counted = count;
        figures.geomean[n - 1] = count ? std::exp(logSum / count) : -1;
    }
    if (figures.smallFiles)
        figures.smallGeomean = std::exp(smallLogSum / figures.smallFiles);

    figures.arithmetic.assign(kMaxThreads, -1);
    std::vector<std::vector<double>> seconds(kMaxThreads);
    for (int r = 0; r < 3; ++r) {
        for (unsigned n = 1; n <= figures.maxThreads; ++n)
            seconds[n - 1].push_back(arithmeticSeconds(n));
    }
    for (unsigned n = 1; n <= figures.maxThreads; ++n)
        figures.arithmetic[n - 1] = n * median(seconds[0]) / median(seconds[n - 1]);
    std::tie(figures.pausedShare, figures.longestPauseMs) = pauses(figures.maxThreads);
    return figures;
}

void ParallelBench::print(const ParallelFigures &figures)
{
    std::printf("\nparallel decoding (decodeThrough over every frame, in memory, pool made before "
                "timing; %u CPUs available):\n",
        figures.cpus);
    std::printf("  %-34s %6s", "file (20 ms or more on one thread)", "frames");
    for (unsigned n = 1; n <= kMaxThreads; ++n)
        std::printf(" %9u", n);
    std::printf("   threads: ms, then speed-up\n");
    for (const ParallelRow &row : figures.rows) {
        std::string label = row.label.size() > 34 ? row.label.substr(0, 33) + "~" : row.label;
        std::printf("  %-34s %6ld", label.c_str(), row.frames);
        for (double ms : row.ms) {
            if (ms > 0)
                std::printf(" %9.2f", ms);
            else
                std::printf(" %9s", "-");
        }
        std::printf("\n  %-34s %6s", "", "");
        for (double ms : row.ms) {
            if (ms > 0)
                std::printf(" %8.2fx", row.ms[0] / ms);
            else
                std::printf(" %9s", "-");
        }
        std::printf("\n");
    }
    std::printf("  %-34s %6s", "geomean speed-up", "");
    for (double g : figures.geomean) {
        if (g > 0)
            std::printf(" %8.2fx", g);
        else
            std::printf(" %9s", "n/a");
    }
    std::printf("\n");
    std::printf("  %-34s %6s", "for scale: pure arithmetic", "");
    for (double a : figures.arithmetic) {
        if (a > 0)
            std::printf(" %8.2fx", a);
        else
            std::printf(" %9s", "n/a");
    }
    std::printf(
        "\n  (n threads of a multiply-add chain against one: what the machine gives now)\n");
    if (figures.pausedShare >= 0)
        std::printf(
            "  for scale: %u threads reading the clock for %.1f s lost %.1f%% of their time "
            "in pauses of over %.0f us, the longest %.2f ms\n",
            figures.maxThreads, kPauseMeterSeconds, figures.pausedShare * 100, kPauseUs,
            figures.longestPauseMs);
    if (!figures.paths.empty()) {
        std::printf("path chosen by a decoder left to decide (a pool of 2 threads; calls of the "
                    "last %d, after %d that may try both):\n",
            kPathCalls, kPathWarmUp);
        for (const auto &[label, pooledCalls] : figures.paths)
            std::printf("  %-34s %s\n", label.c_str(),
                pooledCalls == 0 ? "one thread"
                                 : ("pool (" + std::to_string(pooledCalls) + ")").c_str());
    }
    if (figures.maxThreads >= 2) {
        double worst = 0;
        std::string worstLabel;
        std::printf("pool against one thread (time with the pool / without; median and its 95 %% "
                    "upper bound over interleaved pairs; busy: a busy loop on every CPU this "
                    "process may use):\n");
        for (const PoolAgainstOne &c : figures.poolAgainstOne) {
            std::printf(
                "  %-34s %u threads, %2d pairs: quiet %.3f (<= %.3f), busy %.3f (<= %.3f)\n",
                c.label.c_str(), c.threads, c.pairs, c.quietMedian, c.quietUpper, c.busyMedian,
                c.busyUpper);
            for (const double upper : {c.quietUpper, c.busyUpper}) {
                if (upper > worst) {
                    worst = upper;
                    worstLabel = c.label + ", " + std::to_string(c.threads) + " threads";
                }
            }
        }
        const PoolAgainstOne &same = figures.sameSide;
        if (same.pairs > 0)
            std::printf("  for scale, one thread against one thread (%s, %d pairs): quiet %.3f "
                        "(<= %.3f), busy %.3f (<= %.3f)\n",
                same.label.c_str(), same.pairs, same.quietMedian, same.quietUpper, same.busyMedian,
                same.busyUpper);
        if (figures.poolAgainstOne.empty())
            std::printf("pool against one thread: n/a (no file takes the pool)\n");
        else
            std::printf("pool against one thread: %.3f (goal: under %.2f; the worst 95 %% upper "
                        "bound, %s; %zu checks)\n",
                worst, ParallelBench::kPoolGoal, worstLabel.c_str(), figures.poolAgainstOne.size());
    }
    std::printf("%s\n", goalLine(figures, 4, kGoal4).c_str());
    std::printf("%s\n", goalLine(figures, 8, kGoal8).c_str());
    if (figures.counted)
        std::printf(
            "  (%d files; 1 thread = today's single-threaded decoder, no pool)\n", figures.counted);
    if (figures.smallFiles)
        std::printf("files under 20 ms with a pool of %u threads (they stay on one thread): time "
                    "/ one-thread time geomean %.3f, worst %.3f (%s), %d files\n",
            figures.smallThreads, figures.smallGeomean, figures.smallWorst,
            figures.smallWorstLabel.c_str(), figures.smallFiles);
    std::fflush(stdout);
}

std::string ParallelBench::toJson(const ParallelFigures &figures)
{
    std::string json = "{\"cpus\": " + std::to_string(figures.cpus) + ", \"files\": [";
    bool first = true;
    for (const ParallelRow &row : figures.rows) {
        json += first ? "\n  {" : ",\n  {";
        first = false;
        json += "\"file\": " + JsonText::quote(row.label)
            + ", \"frames\": " + std::to_string(row.frames) + ", \"ms\": [";
        for (std::size_t i = 0; i < row.ms.size(); ++i)
            json += (i ? ", " : "") + (row.ms[i] > 0 ? JsonText::number(row.ms[i]) : "null");
        json += "]}";
    }
    json += "\n], \"geomean\": [";
    for (std::size_t i = 0; i < figures.geomean.size(); ++i)
        json += (i ? ", " : "")
            + (figures.geomean[i] > 0 ? JsonText::number(figures.geomean[i]) : "null");
    json += "], \"arithmetic\": [";
    for (std::size_t i = 0; i < figures.arithmetic.size(); ++i)
        json += (i ? ", " : "")
            + (figures.arithmetic[i] > 0 ? JsonText::number(figures.arithmetic[i]) : "null");
    json += "], \"paused_share\": " + JsonText::number(figures.pausedShare)
        + ", \"longest_pause_ms\": " + JsonText::number(figures.longestPauseMs);
    json += ", \"goals\": {\"4\": " + JsonText::number(kGoal4)
        + ", \"8\": " + JsonText::number(kGoal8) + "}";
    json += ", \"small_files\": " + std::to_string(figures.smallFiles)
        + ", \"small_geomean\": " + JsonText::number(figures.smallGeomean)
        + ", \"small_worst\": " + JsonText::number(figures.smallWorst);
    json += ", \"paths\": [";
    for (std::size_t i = 0; i < figures.paths.size(); ++i)
        json += std::string(i ? ", " : "") + "{\"file\": " + JsonText::quote(figures.paths[i].first)
            + ", \"pool\": " + (figures.paths[i].second > 0 ? "true" : "false")
            + ", \"pool_calls\": " + std::to_string(figures.paths[i].second) + "}";
    json += "], \"pool_against_one\": [";
    for (std::size_t i = 0; i < figures.poolAgainstOne.size(); ++i) {
        const PoolAgainstOne &c = figures.poolAgainstOne[i];
        json += std::string(i ? ", " : "") + "{\"file\": " + JsonText::quote(c.label)
            + ", \"threads\": " + std::to_string(c.threads) + ", \"pairs\": "
            + std::to_string(c.pairs) + ", \"quiet\": " + JsonText::number(c.quietMedian)
            + ", \"quiet_upper\": " + JsonText::number(c.quietUpper)
            + ", \"busy\": " + JsonText::number(c.busyMedian)
            + ", \"busy_upper\": " + JsonText::number(c.busyUpper) + "}";
    }
    json += "], \"one_against_one\": {\"file\": " + JsonText::quote(figures.sameSide.label)
        + ", \"pairs\": " + std::to_string(figures.sameSide.pairs)
        + ", \"quiet\": " + JsonText::number(figures.sameSide.quietMedian)
        + ", \"quiet_upper\": " + JsonText::number(figures.sameSide.quietUpper)
        + ", \"busy\": " + JsonText::number(figures.sameSide.busyMedian)
        + ", \"busy_upper\": " + JsonText::number(figures.sameSide.busyUpper) + "}";
    json += "}";
    return json;
}

} // namespace quorvel::bench
