// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::bench {

// A child process that runs one decoder on one file and answers one-line
// requests on its standard input and output. A crash or a hang of the child
// ends that child only; the bench goes on.
class WorkerProcess {
public:
    WorkerProcess(const std::string &program, const std::vector<std::string> &arguments);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;

    bool alive() const { return pid_ > 0 && !dead_; }

    // Reads the next line the child writes. nullopt when the child ended or
    // did not answer within timeoutMs (it is then killed).
    std::optional<std::string> readLine(int timeoutMs);
    // Sends one line and reads the answer.
    std::optional<std::string> request(const std::string &line, int timeoutMs);

    // How the child ended ("killed by signal 11 (Segmentation fault)",
    // "exit status 1", "timed out"); waits for it.
    std::string endDescription();

private:
    void kill();

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool dead_ = false;
    bool timedOut_ = false;
    std::string pending_;
    std::optional<int> waitStatus_;
};

} // namespace quorvel::bench
