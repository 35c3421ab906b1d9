// SPDX-License-Identifier: MIT
// quorvel-bench: decode speed against giflib, stb_image and Qt's reader, with
// agreement checks, instruction counts, a threaded figure and the widget's
// load, memory, CPU and timing figures. `make bench` runs it in full,
// `make bench-short` in its small CI form.
#include "benchoptions.h"
#include "cachedbench.h"
#include "callgrindbench.h"
#include "enginebench.h"
#include "filememorybench.h"
#include "jsontext.h"
#include "manybench.h"
#include "parallelbench.h"
#include "pipelinebench.h"
#include "pluginbench.h"
#if defined(QUORVEL_BENCH_QUICK)
#include "quickbench.h"
#endif
#include "speedbench.h"
#include "syntheticinputs.h"
#include "widgetbench.h"
#include "workerloop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <unistd.h>

using namespace quorvel::bench;
namespace fs = std::filesystem;

namespace {

std::string selfPath()
{
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string machineDescription()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " logical cores";
}

// "glide--instrumentation__src__main__res__raw__opaque_gif.gif" -> "glide:opaque_gif"
std::string labelFor(const fs::path &path)
{
    std::string name = path.stem().string();
    const std::size_t repoEnd = name.find("--");
    std::string repo;
    if (repoEnd != std::string::npos) {
        repo = name.substr(0, repoEnd);
        name = name.substr(repoEnd + 2);
    }
    const std::size_t lastPart = name.rfind("__");
    if (lastPart != std::string::npos)
        name = name.substr(lastPart + 2);
    return repo.empty() ? name : repo + ":" + name;
}

std::vector<BenchInput> corpusInputs(const std::string &folder)
{
    std::vector<BenchInput> inputs;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return inputs;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file(error) && extension == ".gif")
            inputs.push_back({entry.path().string(), labelFor(entry.path()), true});
    }
    std::sort(inputs.begin(), inputs.end(),
        [](const BenchInput &a, const BenchInput &b) { return a.label < b.label; });
    return inputs;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (PluginBench::isChild(argc, argv))
        return PluginBench::childMain(argc, argv);
    if (FileMemoryBench::isChild(argc, argv))
        return FileMemoryBench::childMain(argc, argv);
    BenchOptions options;
    if (argc > 1 && std::string_view(argv[1]) == "--many-child")
        return ManyBench::childMain(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--cached-child")
        return CachedBench::childMain(argc, argv);
    // --cached-only CACHE [--short]: just the cached playback lines.
    if (argc > 2 && std::string_view(argv[1]) == "--cached-only") {
        CachedBench::measure(
            selfPath(), argv[2], argc > 3 && std::string_view(argv[3]) == "--short");
        return 0;
    }
    // --many-only CACHE [--short]: just the many-animations lines.
    if (argc > 2 && std::string_view(argv[1]) == "--many-only") {
        ManyBench::measure(selfPath(), argv[2], argc > 3 && std::string_view(argv[3]) == "--short");
        return 0;
    }
#if defined(QUORVEL_BENCH_QUICK)
    if (argc > 1 && std::string_view(argv[1]) == "--quick-child")
        return QuickBench::childMain(argc, argv);
    // --quick-only CACHE [--short]: just the QML lines.
    if (argc > 2 && std::string_view(argv[1]) == "--quick-only") {
        QuickBench::measure(
            selfPath(), argv[2], argc > 3 && std::string_view(argv[3]) == "--short");
        return 0;
    }
#endif
    // --file-memory-only CORPUS [--short]: just the per-file memory line.
    if (argc > 2 && std::string_view(argv[1]) == "--file-memory-only") {
        std::vector<std::string> files;
        for (const BenchInput &input : corpusInputs(argv[2]))
            files.push_back(input.path);
        FileMemoryBench::measure(
            selfPath(), files, argc > 3 && std::string_view(argv[3]) == "--short");
        return 0;
    }
    std::string problem;
    if (!options.parse(argc, argv, &problem)) {
        std::fprintf(stderr, "quorvel-bench: %s\n%s", problem.c_str(), BenchOptions::usage());
        return 2;
    }
    if (options.mode == BenchOptions::Mode::Worker)
        return WorkerLoop::run(options.decoder, options.file);
    if (options.mode == BenchOptions::Mode::Single)
        return CallgrindBench::singleRun(options.decoder, options.file);
    if (options.mode == BenchOptions::Mode::WidgetChild)
        return WidgetBench::childMain(argc, argv, options);

    const auto started = std::chrono::steady_clock::now();
    const std::string program = selfPath();
    // Qt in the widget children wants a private runtime folder; keep it in the build.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const fs::path runtime = fs::path(options.cacheDir) / "runtime";
        std::error_code ignored;
        fs::create_directories(runtime, ignored);
        fs::permissions(runtime, fs::perms::owner_all, ignored);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    std::printf("quorvel-bench (%s mode) on %s\n", options.shortMode ? "short" : "full",
        machineDescription().c_str());

    // Inputs: the corpus, then our own generated animations.
    std::vector<BenchInput> inputs = corpusInputs(options.corpusDir);
    if (inputs.empty())
        std::printf("corpus: none at %s (skipped)\n", options.corpusDir.c_str());
    else
        std::printf("corpus: %zu files from %s\n", inputs.size(), options.corpusDir.c_str());

    if (options.engineOnly) {
        std::vector<std::string> corpusFiles;
        for (const BenchInput &input : inputs) {
            if (input.corpus)
                corpusFiles.push_back(input.path);
        }
        EngineBench::run(corpusFiles, options.cacheDir, options.shortMode);
        return 0;
    }

    std::printf("generated inputs (cached in %s):\n", options.cacheDir.c_str());
    std::vector<std::pair<SceneSpec, std::string>> scenes;
    bool encoderAgrees = true;
    for (const SceneSpec &scene : SyntheticInputs::scenes(options.shortMode)) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        const std::string path = SyntheticInputs::ensure(scene, options.cacheDir, &error);
        if (path.empty()) {
            std::printf("  %s: NOT MADE: %s\n", scene.name.c_str(), error.c_str());
            continue;
        }
        const std::string verdict = SyntheticInputs::cachedVerdict(scene, path);
        encoderAgrees = encoderAgrees && verdict.empty();
        std::error_code ignored;
        std::printf("  %-34s %8.1f MiB  %.1f s  giflib reads it back: %s\n", scene.name.c_str(),
            static_cast<double>(fs::file_size(path, ignored)) / (1024.0 * 1024.0),
            secondsSince(start), verdict.empty() ? "identical" : verdict.c_str());
        scenes.emplace_back(scene, path);
        if (scene.use != InputUse::Playback)
            inputs.push_back({path, fs::path(path).stem().string(), false});
    }
    std::fflush(stdout);

    if (!options.only.empty()) {
        std::erase_if(inputs, [&](const BenchInput &input) {
            return input.label.find(options.only) == std::string::npos;
        });
    }

    if (options.parallelOnly) {
        std::printf("\nparallel decoding only (--parallel-only):\n");
        std::vector<ParallelInput> all;
        for (const BenchInput &input : inputs)
            all.push_back({input.path, input.label});
        const ParallelFigures figures = ParallelBench::measure(all, options.shortMode);
        ParallelBench::print(figures);
        std::ofstream(options.resultsFile)
            << "{\n\"mode\": " << JsonText::quote(options.shortMode ? "short" : "full")
            << ",\n\"machine\": " << JsonText::quote(machineDescription())
            << ",\n\"files\": [],\n\"parallel\": " << ParallelBench::toJson(figures) << "\n}\n";
        return 0;
    }

    // Speed and agreement.
    std::printf("\ndecode + composite of every frame, median of %s interleaved runs, ms per "
                "file; x = peer time / our time:\n",
        options.shortMode ? "1" : "3-11");
    SpeedBench speed(program, options.shortMode, options.cacheDir);
    SpeedBench::printHeader();
    std::vector<FileOutcome> outcomes;
    bool oursCrashed = false;
    for (const BenchInput &input : inputs) {
        outcomes.push_back(speed.measure(input));
        SpeedBench::printRow(outcomes.back());
        oursCrashed = oursCrashed || outcomes.back().decoders.at("ours").crashed;
    }
    SpeedBench::printSummary(outcomes);

    // Small files' fixed costs, the row writer and the preload.
    std::vector<std::string> corpusFiles;
    for (const BenchInput &input : inputs) {
        if (input.corpus)
            corpusFiles.push_back(input.path);
    }
    const std::string engineJson
        = EngineBench::run(corpusFiles, options.cacheDir, options.shortMode);

    // Instruction counts.
    std::vector<CallgrindFigure> counts;
    if (!options.skipCallgrind) {
        std::vector<std::pair<std::string, std::string>> picks;
        const std::vector<std::string> wanted = options.shortMode
            ? std::vector<std::string>{"wuffs:hat"}
            : std::vector<std::string>{"wuffs:harvesters", "wuffs:gifplayer-muybridge",
                "image-gif:sample_big", "glide:interlaced_transparent_gif"};
        for (const std::string &label : wanted) {
            for (const BenchInput &input : inputs) {
                if (input.label == label)
                    picks.emplace_back(label, input.path);
            }
        }
        if (picks.empty()) {
            std::printf("\ninstruction counts: skipped (the representative corpus files are "
                        "absent)\n");
        } else {
            std::string skipped;
            counts = CallgrindBench::measure(program, picks, options.cacheDir, &skipped);
            if (counts.empty())
                std::printf("\ninstruction counts: %s\n", skipped.c_str());
            else
                CallgrindBench::print(counts);
        }
    }

    // Threads.
    std::vector<std::string> pipelineFiles;
    for (const FileOutcome &outcome : outcomes) {
        if (outcome.input.corpus && outcome.decoders.at("ours").ok)
            pipelineFiles.push_back(outcome.input.path);
    }
    if (pipelineFiles.empty()) {
        for (const FileOutcome &outcome : outcomes) {
            if (outcome.decoders.at("ours").ok)
                pipelineFiles.push_back(outcome.input.path);
        }
    }
    const PipelineFigures pipeline = PipelineBench::measure(pipelineFiles, options.shortMode);
    PipelineBench::print(pipeline);

    // Multi-core decoding, over the files the speed table timed.
    std::vector<ParallelInput> parallelInputs;
    for (const FileOutcome &outcome : outcomes) {
        const DecoderOutcome &ours = outcome.decoders.at("ours");
        if (ours.ok)
            parallelInputs.push_back({outcome.input.path, outcome.input.label});
    }
    std::printf("\nparallel decoding: timing the files of 20 ms or more at 1 to 8 threads\n");
    const ParallelFigures parallel = ParallelBench::measure(parallelInputs, options.shortMode);
    ParallelBench::print(parallel);

    // The widget: load, memory, CPU, timers and timing.
    std::string widgetJson = "null";
    std::string quickJson = "null";
    if (!options.skipWidget) {
        std::map<std::string, std::string> playbackFiles;
        for (const auto &[scene, path] : scenes)
            playbackFiles[scene.name.substr(0, scene.name.find('-', 4))] = path;
        widgetJson = WidgetBench::measure(program, playbackFiles, options.shortMode);
        ManyBench::measure(program, options.cacheDir, options.shortMode);
        CachedBench::measure(program, options.cacheDir, options.shortMode);
#if defined(QUORVEL_BENCH_QUICK)
        quickJson = QuickBench::measure(program, options.cacheDir, options.shortMode);
#else
        std::printf("\nqml items against AnimatedImage: skipped (built without Qt Quick: "
                    "scripts/install-deps bench)\n");
#endif
        FileMemoryBench::measure(program, corpusFiles, options.shortMode);
    }

    // QMovie through our image-format plugin and through Qt's.
    std::vector<std::string> pluginFiles;
    for (const BenchInput &input : inputs) {
        if (input.corpus)
            pluginFiles.push_back(input.path);
    }
    const std::string pluginJson = PluginBench::measure(program, pluginFiles, options.shortMode);

    // Machine-readable results, for bench/plot.py.
    std::string json = "{\n\"mode\": " + JsonText::quote(options.shortMode ? "short" : "full");
    json += ",\n\"machine\": " + JsonText::quote(machineDescription());
    json += ",\n\"encoder_agrees_with_giflib\": " + std::string(encoderAgrees ? "true" : "false");
    json += ",\n\"files\": " + SpeedBench::toJson(outcomes);
    json += ",\n\"geomean\": {";
    bool first = true;
    for (const std::string &peer : SpeedBench::peers()) {
        int files = 0;
        const double value = SpeedBench::geomeanSpeedup(outcomes, peer, &files);
        json += (first ? "" : ", ") + JsonText::quote(peer) + ": " + JsonText::number(value);
        first = false;
    }
    json += "},\n\"callgrind\": " + CallgrindBench::toJson(counts);
    json += ",\n\"engine\": " + engineJson;
    json += ",\n\"threads\": " + PipelineBench::toJson(pipeline);
    json += ",\n\"parallel\": " + ParallelBench::toJson(parallel);
    json += ",\n\"image_plugin\": " + pluginJson;
    json += ",\n\"widget\": " + widgetJson;
    json += ",\n\"qml\": " + quickJson + "\n}\n";
    std::ofstream(options.resultsFile) << json;
    std::printf("\nresults written to %s (%.0f s in all)\n", options.resultsFile.c_str(),
        secondsSince(started));

    if (oursCrashed) {
        std::printf("OUR ENGINE CRASHED on at least one file (see the failures above)\n");
        return 1;
    }
    return 0;
}
