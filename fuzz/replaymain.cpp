// A plain main() for the fuzz targets when no fuzzing engine is linked: feeds
// every file named on the command line, or found under a folder named there,
// to LLVMFuzzerTestOneInput once. CI runs it under the sanitizers to replay
// the seed corpus and every finding.
//
//   fuzz_target [-max_file_bytes=N] [-max_total_time=S] PATH...
//
// Files larger than -max_file_bytes (default 1 MiB) are skipped and counted:
// large real GIFs take minutes under AddressSanitizer and add little that the
// small ones do not. -max_total_time stops the replay after S seconds (the
// files left are counted as not run), so a slow build cannot hang CI. A path
// that does not exist is skipped with a note, so absent optional corpora do
// not fail the run.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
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

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    unsigned long long maxFileBytes = 1024 * 1024;
    unsigned long long maxSeconds = 0;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionValue(arg, "-max_file_bytes=", maxFileBytes)
            || optionValue(arg, "-max_total_time=", maxSeconds))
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
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++run;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("replay: %zu files run, %zu skipped (over %llu bytes), %zu not run (time limit) in "
                "%.1f s\n",
        run, skippedLarge, maxFileBytes, notRun, seconds);
    return 0;
}
