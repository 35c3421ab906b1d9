// SPDX-License-Identifier: MIT
#include "callgrindbench.h"

#include "decoderrunner.h"
#include "inputfile.h"
#include "jsontext.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUORVEL_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#define QUORVEL_BENCH_HAS_CALLGRIND 1
#else
#define QUORVEL_BENCH_TOGGLE_COLLECT()
#define QUORVEL_BENCH_HAS_CALLGRIND 0
#endif

namespace quorvel::bench {

namespace {

constexpr std::size_t kHotSpots = 6;

bool haveProgram(const char *name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

unsigned long long totalsOf(const std::string &outFile)
{
    std::ifstream in(outFile);
    std::string line;
    unsigned long long total = 0;
    while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            total = std::stoull(line.substr(line.find(':') + 1));
    }
    return total;
}

// The first function lines of callgrind_annotate's table (own cost, by function).
std::vector<std::string> hotSpotsOf(const std::string &outFile)
{
    std::vector<std::string> lines;
    const std::string command = "callgrind_annotate --inclusive=no " + outFile + " 2>/dev/null";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[4096];
    bool table = false;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        if (line.find("file:function") != std::string::npos) {
            table = true;
            continue;
        }
        if (table && line.find("%)") != std::string::npos && lines.size() < kHotSpots) {
            const std::size_t start = line.find_first_not_of(' ');
            lines.push_back(line.substr(start == std::string::npos ? 0 : start));
        }
    }
    pclose(pipe);
    return lines;
}

pid_t launch(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

int CallgrindBench::singleRun(const std::string &decoder, const std::string &path)
{
    std::string error;
    const std::vector<std::uint8_t> bytes = InputFile::read(path, &error);
    std::unique_ptr<DecoderRunner> runner = DecoderRunner::create(decoder);
    if (!runner || !error.empty()) {
        std::fprintf(
            stderr, "quorvel-bench --single: %s\n", runner ? error.c_str() : "unknown decoder");
        return 2;
    }
    // One uncounted run first, so buffers are sized and warm as in the timed runs.
    runner->run(bytes, nullptr, &error);
    QUORVEL_BENCH_TOGGLE_COLLECT();
    const long frames = runner->run(bytes, nullptr, &error);
    QUORVEL_BENCH_TOGGLE_COLLECT();
    if (frames < 0) {
        std::fprintf(stderr, "quorvel-bench --single: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

std::vector<CallgrindFigure> CallgrindBench::measure(const std::string &program,
    const std::vector<std::pair<std::string, std::string>> &files, const std::string &outDir,
    std::string *skipped)
{
    std::vector<CallgrindFigure> figures;
    if (!haveProgram("valgrind")) {
        *skipped = "valgrind not found; instruction counts skipped";
        return figures;
    }
    if (!QUORVEL_BENCH_HAS_CALLGRIND) {
        *skipped = "valgrind/callgrind.h was missing at build time; instruction counts skipped";
        return figures;
    }
    struct Job {
        std::size_t file;
        bool ours;
        std::string out;
        pid_t pid;
    };
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const bool ours : {true, false}) {
            const std::string decoder = ours ? "ours" : "giflib";
            const std::string out
                = outDir + "/callgrind." + decoder + "." + std::to_string(i) + ".out";
            std::remove(out.c_str());
            const pid_t pid = launch({"valgrind", "--tool=callgrind", "--collect-atstart=no",
                "--callgrind-out-file=" + out, program, "--single", decoder, files[i].second});
            jobs.push_back({i, ours, out, pid});
        }
    }
    figures.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        figures[i].label = files[i].first;
    for (const Job &job : jobs) {
        int status = 0;
        if (job.pid > 0)
            waitpid(job.pid, &status, 0);
        const bool fine = job.pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const unsigned long long total = fine ? totalsOf(job.out) : 0;
        CallgrindFigure &figure = figures[job.file];
        if (job.ours) {
            figure.ours = total;
            if (fine)
                figure.hotSpots = hotSpotsOf(job.out);
        } else {
            figure.giflib = total;
        }
    }
    return figures;
}

void CallgrindBench::print(const std::vector<CallgrindFigure> &figures)
{
    std::printf(
        "\ninstruction counts under callgrind (one decode + composite of the whole file):\n");
    std::printf("  %-34s %16s %16s %8s\n", "file", "ours Ir", "giflib Ir", "ratio");
    for (const CallgrindFigure &figure : figures) {
        if (figure.ours == 0 || figure.giflib == 0) {
            std::printf("  %-34s %16s %16s %8s\n", figure.label.c_str(),
                figure.ours ? std::to_string(figure.ours).c_str() : "failed",
                figure.giflib ? std::to_string(figure.giflib).c_str() : "failed", "-");
            continue;
        }
        std::printf("  %-34s %16llu %16llu %8.2f\n", figure.label.c_str(), figure.ours,
            figure.giflib, static_cast<double>(figure.giflib) / static_cast<double>(figure.ours));
    }
    for (const CallgrindFigure &figure : figures) {
        if (figure.hotSpots.empty())
            continue;
        std::printf("  our hot spots on %s (own instructions):\n", figure.label.c_str());
        for (const std::string &line : figure.hotSpots)
            std::printf("    %s\n", line.c_str());
    }
    std::fflush(stdout);
}

std::string CallgrindBench::toJson(const std::vector<CallgrindFigure> &figures)
{
    std::string json = "[";
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const CallgrindFigure &figure = figures[i];
        json += i ? ", " : "";
        json += "{\"file\": " + JsonText::quote(figure.label)
            + ", \"ours_ir\": " + std::to_string(figure.ours)
            + ", \"giflib_ir\": " + std::to_string(figure.giflib) + ", \"hot_spots\": [";
        for (std::size_t j = 0; j < figure.hotSpots.size(); ++j)
            json += (j ? ", " : "") + JsonText::quote(figure.hotSpots[j]);
        json += "]}";
    }
    return json + "]";
}

} // namespace quorvel::bench
