// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace quorvel::bench {

// The child side of WorkerProcess: loads one file into memory and answers
//   "time N"  -> "ok TOTAL_NS FRAMES" after N timed decodes, or "fail TEXT"
//   "hash"    -> "hash FRAMES WIDTH HEIGHT H0 H1 ..." (one hash per frame)
//   "dump K PATH" -> "dumped WIDTH HEIGHT" after writing frame K's canvas to PATH
//   "quit"
// Answers go to the original standard output; anything a decoder prints goes
// to standard error instead, so it cannot break the protocol.
class WorkerLoop {
public:
    static int run(const std::string &decoder, const std::string &path);
};

} // namespace quorvel::bench
