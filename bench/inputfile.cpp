// SPDX-License-Identifier: MIT
#include "inputfile.h"

#include <cstdio>
#include <sys/stat.h>

namespace quorvel::bench {

std::vector<std::uint8_t> InputFile::read(const std::string &path, std::string *error)
{
    std::vector<std::uint8_t> bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open " + path;
        return bytes;
    }
    struct stat info { };
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0)
        bytes.resize(static_cast<std::size_t>(info.st_size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(got);
    // A file that grew since fstat: take the rest too.
    std::uint8_t buffer[1 << 16];
    std::size_t more = 0;
    while ((more = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + more);
    if (std::ferror(file))
        *error = "read error in " + path;
    std::fclose(file);
    return bytes;
}

} // namespace quorvel::bench
