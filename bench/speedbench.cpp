// SPDX-License-Identifier: MIT
#include "speedbench.h"

#include "jsontext.h"
#include "workerprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace quorvel::bench {

namespace {

constexpr int kStartTimeoutMs = 60'000;
constexpr int kRunTimeoutMs = 600'000;
constexpr double kTargetCallMs = 40; // repeat tiny files so one timed call lasts about this long
constexpr long kMaxRepeats = 2000;
constexpr int kRounds = 7;
constexpr int kRoundsForSlowFiles = 3;
constexpr double kSlowCallMs = 3000;
constexpr int kRoundsForQuickFiles = 11;
constexpr double kQuickCallMs = 150;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

struct HashReply {
    long frames = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::string> hashes;
};

HashReply parseHashes(const std::string &line)
{
    HashReply reply;
    std::istringstream in(line.substr(5));
    in >> reply.frames >> reply.width >> reply.height;
    std::string hash;
    while (in >> hash)
        reply.hashes.push_back(hash);
    return reply;
}

std::string compareWithOurs(const HashReply &ours, const HashReply &peer)
{
    if (ours.width != peer.width || ours.height != peer.height) {
        return "canvas " + std::to_string(peer.width) + "x" + std::to_string(peer.height)
            + " vs ours " + std::to_string(ours.width) + "x" + std::to_string(ours.height);
    }
    const std::size_t common = std::min(ours.hashes.size(), peer.hashes.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (ours.hashes[i] != peer.hashes[i]) {
            return "differs from frame " + std::to_string(i) + " (" + std::to_string(peer.frames)
                + " frames vs ours " + std::to_string(ours.frames) + ")";
        }
    }
    if (ours.hashes.size() != peer.hashes.size()) {
        return "same first " + std::to_string(common) + " frames, then "
            + std::to_string(peer.frames) + " frames vs ours " + std::to_string(ours.frames);
    }
    return "same";
}

long firstDifferingFrame(const HashReply &ours, const HashReply &peer)
{
    if (ours.width != peer.width || ours.height != peer.height)
        return -1;
    const std::size_t common = std::min(ours.hashes.size(), peer.hashes.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (ours.hashes[i] != peer.hashes[i])
            return static_cast<long>(i);
    }
    return -1;
}

std::vector<std::uint8_t> readWhole(const std::string &path)
{
    std::vector<std::uint8_t> bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    std::uint8_t buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    std::remove(path.c_str());
    return bytes;
}

} // namespace

std::string SpeedBench::describeDifference(WorkerProcess &ours, WorkerProcess &peer, long frame)
{
    const std::string base = scratchDir_ + "/agreement-" + std::to_string(getpid());
    const std::string oursPath = base + "-ours.rgba", peerPath = base + "-peer.rgba";
    const auto oursReply = ours.request("dump " + std::to_string(frame) + " " + oursPath, 600'000);
    const auto peerReply = peer.request("dump " + std::to_string(frame) + " " + peerPath, 600'000);
    if (!oursReply || !peerReply || !startsWith(*oursReply, "dumped ")
        || !startsWith(*peerReply, "dumped "))
        return "no pixels to compare";
    std::istringstream size(oursReply->substr(7));
    std::uint32_t width = 0, height = 0;
    size >> width >> height;
    const std::vector<std::uint8_t> a = readWhole(oursPath), b = readWhole(peerPath);
    if (a.size() != b.size() || width == 0)
        return "frame sizes differ";
    long differing = 0, oursClear = 0, peerClear = 0;
    std::uint32_t left = width, top = height, right = 0, bottom = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        if (std::memcmp(&a[i], &b[i], 4) == 0)
            continue;
        ++differing;
        oursClear += a[i + 3] == 0;
        peerClear += b[i + 3] == 0;
        const auto x = static_cast<std::uint32_t>((i / 4) % width);
        const auto y = static_cast<std::uint32_t>((i / 4) / width);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    char text[256];
    std::snprintf(text, sizeof text,
        "%ld pixels differ in (%u,%u)-(%u,%u); transparent in ours %ld, transparent in theirs %ld",
        differing, left, top, right, bottom, oursClear, peerClear);
    return text;
}

const std::vector<std::string> &SpeedBench::decoders()
{
    static const std::vector<std::string> names = {"ours", "giflib", "stb_image", "qt"};
    return names;
}

const std::vector<std::string> &SpeedBench::peers()
{
    static const std::vector<std::string> names = {"giflib", "stb_image", "qt"};
    return names;
}

SpeedBench::SpeedBench(std::string program, bool shortMode, std::string scratchDir)
    : program_(std::move(program))
    , short_(shortMode)
    , scratchDir_(std::move(scratchDir))
{
}

FileOutcome SpeedBench::measure(const BenchInput &input)
{
    FileOutcome outcome;
    outcome.input = input;
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    for (const std::string &name : decoders()) {
        workers.push_back(std::make_unique<WorkerProcess>(
            program_, std::vector<std::string>{"--worker", name, input.path}));
        DecoderOutcome &decoder = outcome.decoders[name];
        const auto line = workers.back()->readLine(kStartTimeoutMs);
        if (line && startsWith(*line, "ready ")) {
            decoder.ok = true;
            outcome.bytes = std::stoull(line->substr(6));
        } else {
            decoder.failure = line ? *line : workers.back()->endDescription();
        }
    }

    // One timed call of every decoder, interleaved; a decoder that fails
    // or dies is out for the rest of this file.
    auto timeOnce = [&](std::size_t index, long repeats) -> double {
        const std::string &name = decoders()[index];
        DecoderOutcome &decoder = outcome.decoders[name];
        if (!decoder.ok)
            return -1;
        WorkerProcess &worker = *workers[index];
        const auto reply = worker.request("time " + std::to_string(repeats), kRunTimeoutMs);
        if (reply && startsWith(*reply, "ok ")) {
            std::istringstream in(reply->substr(3));
            double totalNs = 0;
            in >> totalNs >> decoder.frames;
            return totalNs / 1e6 / static_cast<double>(repeats);
        }
        decoder.ok = false;
        if (reply) {
            decoder.failure = startsWith(*reply, "fail ") ? reply->substr(5) : *reply;
        } else {
            decoder.failure = worker.endDescription();
            decoder.crashed = startsWith(decoder.failure, "killed");
        }
        return -1;
    };

    long repeats = 1;
    int rounds = 1;
    {
        double slowest = 0;
        for (std::size_t i = 0; i < decoders().size(); ++i) {
            const double ms = timeOnce(i, 1);
            slowest = std::max(slowest, ms);
            if (i == 0 && ms > 0)
                repeats
                    = std::clamp(static_cast<long>(std::ceil(kTargetCallMs / ms)), 1L, kMaxRepeats);
        }
        if (!short_) {
            rounds = slowest > kSlowCallMs ? kRoundsForSlowFiles
                : slowest < kQuickCallMs   ? kRoundsForQuickFiles
                                           : kRounds;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < decoders().size(); ++i) {
            const double ms = timeOnce(i, repeats);
            if (ms >= 0)
                outcome.decoders[decoders()[i]].samplesMs.push_back(ms);
        }
    }

    // Agreement: frame hashes of every decoder against ours.
    std::map<std::string, HashReply> hashes;
    for (std::size_t i = 0; i < decoders().size(); ++i) {
        const std::string &name = decoders()[i];
        DecoderOutcome &decoder = outcome.decoders[name];
        if (!decoder.ok)
            continue;
        const auto reply = workers[i]->request("hash", kRunTimeoutMs);
        if (reply && startsWith(*reply, "hash ")) {
            hashes[name] = parseHashes(*reply);
            decoder.frames = hashes[name].frames;
            decoder.width = hashes[name].width;
            decoder.height = hashes[name].height;
        } else {
            decoder.agreement
                = "no frames for the check: " + (reply ? *reply : workers[i]->endDescription());
        }
    }
    for (auto &[name, decoder] : outcome.decoders) {
        decoder.medianMs = median(decoder.samplesMs);
        if (name == "ours" || !decoder.ok || !decoder.agreement.empty())
            continue;
        if (!hashes.count("ours") || !hashes.count(name))
            continue;
        decoder.agreement = compareWithOurs(hashes["ours"], hashes[name]);
        const long frame = firstDifferingFrame(hashes["ours"], hashes[name]);
        if (frame >= 0) {
            const std::size_t peerIndex = static_cast<std::size_t>(
                std::find(decoders().begin(), decoders().end(), name) - decoders().begin());
            decoder.agreement += ": " + describeDifference(*workers[0], *workers[peerIndex], frame);
        }
    }
    return outcome;
}

void SpeedBench::printHeader()
{
    std::printf("%-34s %7s %6s %9s %10s %6s %10s %6s %10s %6s\n", "file", "KiB", "frames",
        "ours ms", "giflib ms", "x", "stb ms", "x", "qt ms", "x");
}

void SpeedBench::printRow(const FileOutcome &outcome)
{
    const DecoderOutcome &ours = outcome.decoders.at("ours");
    std::string label = outcome.input.label;
    if (label.size() > 34)
        label = label.substr(0, 33) + "~";
    std::printf("%-34s %7.0f %6ld ", label.c_str(), static_cast<double>(outcome.bytes) / 1024.0,
        ours.frames);
    if (ours.ok)
        std::printf("%9.3f ", ours.medianMs);
    else
        std::printf("%9s ", "FAILED");
    for (const std::string &name : peers()) {
        const DecoderOutcome &peer = outcome.decoders.at(name);
        if (!peer.ok) {
            std::printf("%10s %6s ", peer.crashed ? "crashed" : "failed", "-");
        } else if (!ours.ok || ours.medianMs <= 0) {
            std::printf("%10.3f %6s ", peer.medianMs, "-");
        } else {
            std::printf("%10.3f %6.2f ", peer.medianMs, peer.medianMs / ours.medianMs);
        }
    }
    std::printf("\n");
    if (!ours.ok)
        std::printf("  !! OUR ENGINE FAILED on %s: %s\n", outcome.input.label.c_str(),
            ours.failure.c_str());
    std::fflush(stdout);
}

double SpeedBench::geomeanSpeedup(
    const std::vector<FileOutcome> &outcomes, const std::string &peer, int *files)
{
    double logSum = 0;
    int count = 0;
    for (const FileOutcome &outcome : outcomes) {
        if (!outcome.input.corpus)
            continue;
        const DecoderOutcome &ours = outcome.decoders.at("ours");
        const DecoderOutcome &other = outcome.decoders.at(peer);
        if (!ours.ok || !other.ok || ours.medianMs <= 0 || other.medianMs <= 0)
            continue;
        logSum += std::log(other.medianMs / ours.medianMs);
        ++count;
    }
    if (files)
        *files = count;
    return count ? std::exp(logSum / count) : NAN;
}

void SpeedBench::printSummary(const std::vector<FileOutcome> &outcomes)
{
    std::printf("\n");
    for (const auto &[peer, goal] : {std::pair{"giflib", 3.5}, {"stb_image", 4.5}, {"qt", 4.5}}) {
        int files = 0;
        const double speedup = geomeanSpeedup(outcomes, peer, &files);
        if (files == 0) {
            std::printf("geomean speedup vs %s: n/a (no corpus file decoded by both)\n", peer);
            continue;
        }
        std::printf("geomean speedup vs %s: %.2f\n", peer, speedup);
        std::printf("  (%d corpus files, one thread; goal at least %.1f)\n", files, goal);
    }

    std::printf("\nslowest against each peer (ratio = peer time / our time):\n");
    for (const std::string &peer : peers()) {
        std::vector<std::pair<double, std::string>> ratios;
        for (const FileOutcome &outcome : outcomes) {
            const DecoderOutcome &ours = outcome.decoders.at("ours");
            const DecoderOutcome &other = outcome.decoders.at(peer);
            if (ours.ok && other.ok && ours.medianMs > 0)
                ratios.emplace_back(other.medianMs / ours.medianMs, outcome.input.label);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("  vs %-9s", peer.c_str());
        for (std::size_t i = 0; i < std::min<std::size_t>(3, ratios.size()); ++i)
            std::printf(" %s %.2f;", ratios[i].second.c_str(), ratios[i].first);
        const auto slower = std::count_if(
            ratios.begin(), ratios.end(), [](const auto &entry) { return entry.first < 1.0; });
        std::printf(" files slower than %s: %ld\n", peer.c_str(), static_cast<long>(slower));
    }

    std::printf("\nfailures (left out of that decoder's geometric mean):\n");
    bool any = false;
    for (const FileOutcome &outcome : outcomes) {
        for (const auto &[name, decoder] : outcome.decoders) {
            if (decoder.ok)
                continue;
            any = true;
            std::printf("  %-9s %s: %s%s\n", name.c_str(), outcome.input.label.c_str(),
                decoder.crashed ? "CRASHED, " : "", decoder.failure.c_str());
        }
    }
    if (!any)
        std::printf("  none\n");

    std::printf(
        "\nagreement with our frames (hash of every composited canvas, transparent = 0):\n");
    for (const std::string &peer : peers()) {
        int same = 0;
        int compared = 0;
        for (const FileOutcome &outcome : outcomes) {
            const DecoderOutcome &other = outcome.decoders.at(peer);
            if (other.agreement.empty())
                continue;
            ++compared;
            if (other.agreement == "same")
                ++same;
        }
        std::printf("  %-9s same on %d of %d files compared\n", peer.c_str(), same, compared);
        for (const FileOutcome &outcome : outcomes) {
            const DecoderOutcome &other = outcome.decoders.at(peer);
            if (!other.agreement.empty() && other.agreement != "same")
                std::printf("    %s: %s\n", outcome.input.label.c_str(), other.agreement.c_str());
        }
    }
    std::fflush(stdout);
}

std::string SpeedBench::toJson(const std::vector<FileOutcome> &outcomes)
{
    std::string json = "[";
    bool firstFile = true;
    for (const FileOutcome &outcome : outcomes) {
        json += firstFile ? "\n  {" : ",\n  {";
        firstFile = false;
        json += "\"file\": " + JsonText::quote(outcome.input.label);
        json += ", \"corpus\": " + std::string(outcome.input.corpus ? "true" : "false");
        json += ", \"bytes\": " + std::to_string(outcome.bytes);
        json += ", \"decoders\": {";
        bool firstDecoder = true;
        const DecoderOutcome &ours = outcome.decoders.at("ours");
        for (const auto &[name, decoder] : outcome.decoders) {
            json += firstDecoder ? "" : ", ";
            firstDecoder = false;
            json += JsonText::quote(name) + ": {\"ok\": " + (decoder.ok ? "true" : "false");
            json
                += ", \"median_ms\": " + (decoder.ok ? JsonText::number(decoder.medianMs) : "null");
            const bool ratio = decoder.ok && ours.ok && ours.medianMs > 0 && name != "ours";
            json += ", \"speedup\": "
                + (ratio ? JsonText::number(decoder.medianMs / ours.medianMs) : "null");
            json += ", \"frames\": " + std::to_string(decoder.frames);
            json += ", \"failure\": " + JsonText::quote(decoder.failure);
            json += ", \"crashed\": " + std::string(decoder.crashed ? "true" : "false");
            json += ", \"agreement\": " + JsonText::quote(decoder.agreement) + "}";
        }
        json += "}}";
    }
    return json + "\n]";
}

} // namespace quorvel::bench
