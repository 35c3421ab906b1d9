// SPDX-License-Identifier: MIT
// A plain main() for the fuzz targets when no fuzzing engine is linked: feeds
// every file named on the command line, or found under a folder named there,
// to LLVMFuzzerTestOneInput once. CI runs it under the sanitizers to replay
// the seed corpus and every finding.
//
//   fuzz_target [-max_file_bytes=N] [-max_total_time=S] [-timeout=S] PATH...
//
// Files larger than -max_file_bytes (default 1 MiB) are skipped and counted:
// large real GIFs take minutes under AddressSanitizer and add little that the
// small ones do not. -max_total_time stops the replay after S seconds (the
// files left are counted as not run), so a slow build cannot hang CI. A path
// that does not exist is skipped with a note, so absent optional corpora do
// not fail the run. -timeout (default 60 s, as libFuzzer's option of that
// name) fails the replay at once when one input runs longer: a hang then
// fails in seconds, naming its input, instead of eating the test's time.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace fs = std::filesystem;

namespace {

bool readFile(const fs::path &path, std::vector<std::uint8_t> &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool optionValue(std::string_view arg, std::string_view name, unsigned long long &value)
{
    if (!arg.starts_with(name))
        return false;
    value = std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
    return true;
}

// Ends the process when one input runs longer than its limit.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : limit_(limit)
        , thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    void begin(const fs::path &input)
    {
        std::lock_guard lock(mutex_);
        input_ = input.string();
        deadline_ = std::chrono::steady_clock::now() + limit_;
        running_ = true;
        wake_.notify_all();
    }
    void end()
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (!running_) {
                wake_.wait(lock);
                continue;
            }
            if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && running_
                && std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "replay: %s ran longer than %lld s: a hang\n", input_.c_str(),
                    static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string input_;
    std::chrono::steady_clock::time_point deadline_;
    bool running_ = false;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    unsigned long long maxFileBytes = 1024 * 1024;
    unsigned long long maxSeconds = 0;
    unsigned long long inputSeconds = 60;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionValue(arg, "-max_file_bytes=", maxFileBytes)
            || optionValue(arg, "-max_total_time=", maxSeconds)
            || optionValue(arg, "-timeout=", inputSeconds))
            continue;
        std::error_code ec;
        const fs::path path(arg);
        if (fs::is_directory(path, ec)) {
            for (const auto &entry : fs::recursive_directory_iterator(path, ec)) {
                if (entry.is_regular_file(ec))
                    files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(path, ec)) {
            files.push_back(path);
        } else {
            std::printf("replay: %s absent, skipped\n", argv[i]);
        }
    }
    std::sort(files.begin(), files.end());

    const auto start = std::chrono::steady_clock::now();
    std::size_t run = 0, skippedLarge = 0, notRun = 0;
    std::vector<std::uint8_t> bytes;
    Watchdog watchdog{std::chrono::seconds(std::max(inputSeconds, 1ULL))};
    for (const fs::path &path : files) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (maxSeconds && elapsed > std::chrono::seconds(maxSeconds)) {
            ++notRun;
            continue;
        }
        std::error_code ec;
        if (fs::file_size(path, ec) > maxFileBytes) {
            ++skippedLarge;
            continue;
        }
        if (!readFile(path, bytes)) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        // Printed before the run so that a crash names its input.
        std::fprintf(stderr, "replay: %s\n", path.c_str());
        watchdog.begin(path);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        watchdog.end();
        ++run;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("replay: %zu files run, %zu skipped (over %llu bytes), %zu not run (time limit) in "
                "%.1f s\n",
        run, skippedLarge, maxFileBytes, notRun, seconds);
    return 0;
}
