#include "inputfile.h"

#include <cstdio>

namespace quorvel::bench {

std::vector<std::uint8_t> InputFile::read(const std::string &path, std::string *error)
{
    std::vector<std::uint8_t> bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open " + path;
        return bytes;
    }
    std::uint8_t buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    if (std::ferror(file))
        *error = "read error in " + path;
    std::fclose(file);
    return bytes;
}

} // namespace quorvel::bench
