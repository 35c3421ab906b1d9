// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// Engine figures below the whole-file table: small files' fixed costs against
// giflib, the row writer against memcpy, and the file preload against a read
// from the page cache.
class EngineBench {
public:
    // corpusFiles: paths of the corpus's files (those of 160 x 160 or fewer
    // pixels are timed). Returns the figures as a JSON object.
    static std::string run(
        const std::vector<std::string> &corpusFiles, const std::string &cacheDir, bool shortMode);
};

} // namespace quorvel::bench
