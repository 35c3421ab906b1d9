// SPDX-License-Identifier: MIT
// quorvel-frames: writes what the engine draws for each frame of a GIF.
#include "framedumper.h"

#include "engine/parallel/threadpool.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitUsage = 2;

constexpr const char *kUsage
    = "usage: quorvel-frames [--max-frames N] [--threads N] FILE.gif OUTDIR\n"
      "       quorvel-frames --info [--max-frames N] [--threads N] FILE.gif\n"
      "Writes OUTDIR/frame-0000.png, ... (the whole canvas after each frame)\n"
      "and OUTDIR/frames.json; --info decodes every frame and prints the JSON.\n"
      "--threads N decodes and writes on N threads (default: the CPUs this\n"
      "process may use, at most 8).\n";

// Threads by default: every CPU the process may run on, up to this.
constexpr unsigned kMaxDefaultThreads = 8;

int usage(FILE *to, int status)
{
    std::fputs(kUsage, to);
    return status;
}

bool parseCount(std::string_view text, std::uint32_t &out)
{
    const char *end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && at == end && out > 0;
}

// QUORVEL_FRAMES_FAULTS="writer-threads=N,png-out-of-memory=K" makes the
// failures that only a system under pressure gives happen on purpose, for the
// tests: at most N PNG writer threads start, and frame K's PNG runs out of
// memory. Anything else in it is ignored.
FrameDumper::Faults faultsFromEnvironment()
{
    FrameDumper::Faults faults;
    // Read before any thread starts. NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char *text = std::getenv("QUORVEL_FRAMES_FAULTS");
    if (!text)
        return faults;
    for (const QByteArray &item : QByteArray(text).split(',')) {
        const qsizetype equals = item.indexOf('=');
        bool ok = false;
        const uint value = item.mid(equals + 1).toUInt(&ok);
        if (equals < 0 || !ok)
            continue;
        const QByteArray name = item.left(equals);
        if (name == "writer-threads")
            faults.writerThreads = value;
        else if (name == "png-out-of-memory")
            faults.pngOutOfMemoryAt = value;
    }
    return faults;
}

// --max-frames and --threads, as "--name=N" or "--name N" (then i moves on to
// N); false, with the reason printed, when N is not a count the option takes.
bool readCount(std::string_view name, std::string_view arg, int &i, int argc, char **argv,
    FrameDumper::Options &options)
{
    std::string_view value;
    if (arg.size() > name.size())
        value = arg.substr(name.size() + 1);
    else if (i + 1 < argc)
        value = argv[++i];
    std::uint32_t count = 0;
    if (!parseCount(value, count)
        || (name == "--threads" && count > quorvel::core::ThreadPool::kMaxThreads)) {
        if (name == "--threads")
            std::fprintf(stderr, "quorvel-frames: --threads needs a number from 1 to %u\n",
                quorvel::core::ThreadPool::kMaxThreads);
        else
            std::fprintf(stderr, "quorvel-frames: --max-frames needs a positive number\n");
        return false;
    }
    if (name == "--threads")
        options.threads = count;
    else
        options.maxFrames = count;
    return true;
}

int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    FrameDumper::Options options;
    options.threads = std::min(kMaxDefaultThreads, quorvel::core::ThreadPool::availableCpus());
    std::vector<std::string_view> positional;
    bool optionsEnded = false;
    // argv is read directly so that the file name keeps its exact bytes.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || !arg.starts_with("-") || arg == "-") {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            return usage(stdout, 0);
        } else if (arg == "--info") {
            options.output = FrameDumper::Output::InfoOnly;
        } else if (const std::string_view name = arg.substr(0, arg.find('='));
                   name == "--max-frames" || name == "--threads") {
            if (!readCount(name, arg, i, argc, argv, options))
                return usage(stderr, kExitUsage);
        } else {
            std::fprintf(stderr, "quorvel-frames: unknown option %s\n", argv[i]);
            return usage(stderr, kExitUsage);
        }
    }

    const std::size_t wanted = options.output == FrameDumper::Output::InfoOnly ? 1 : 2;
    if (positional.size() != wanted)
        return usage(stderr, kExitUsage);
    options.inputPath = std::string(positional[0]);
    // The folder keeps its exact bytes too: it is never decoded as text.
    if (wanted == 2)
        options.outputDir = QByteArray(positional[1].data(), qsizetype(positional[1].size()));
    options.faults = faultsFromEnvironment();

    return FrameDumper(std::move(options)).run();
}

} // namespace

int main(int argc, char **argv)
{
    // Whatever escapes (running out of memory outside the dump, which
    // reports its own cases with the file's name) is the tool's error, one
    // line and exit status 1, not a crash.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("quorvel-frames: not enough memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quorvel-frames: %s\n", e.what());
    } catch (...) {
        std::fputs("quorvel-frames: unexpected error\n", stderr);
    }
    return 1;
}
