// SPDX-License-Identifier: MIT
#include "virtualdisplay.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel::bench {

namespace {

// Runs an Xvfb child process and learns its display number through a pipe whose write end the
// child holds as descriptor 3. start() forks, then reads until a newline ends the number, and only
// then does name() hold the ":N" that X clients take. stop(), which the destructor and a start
// that timed out also use, ends and reaps the child; a pid_ above zero means there is one left to
// reap.
constexpr int kDisplayFd = 3; // where Xvfb writes its display number
constexpr int kStopWaitMs = 2000;

// Waits for the process at most ms; true once it has been reaped.
bool reapWithin(pid_t pid, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0)
            return true;
        usleep(5000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

} // namespace

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

bool VirtualDisplay::start(int width, int height, int timeoutMs, std::string *problem)
{
    int ready[2] = {-1, -1};
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *problem = "no pipe for Xvfb";
        return false;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> words = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen",
        "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    // execvp finds the end of the arguments by this null. The pointers lead into words, which must
    // not change or go away before the exec.
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // The write end becomes fd 3 (dup2 clears its close-on-exec flag);
        // Xvfb's own chatter goes nowhere.
        dup2(ready[1], kDisplayFd);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // The parent has to drop its own write end, or read() would never report end of file when Xvfb
    // exits early.
    close(ready[1]);
    if (pid_ < 0) {
        close(ready[0]);
        *problem = "could not start Xvfb";
        return false;
    }
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now())
                              .count();
        pollfd wait{ready[0], POLLIN, 0};
        // The time left is worked out anew for each read, so several short reads share one
        // timeoutMs.
        if (left <= 0 || poll(&wait, 1, int(left)) <= 0)
            break;
        char chunk[16];
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        number.append(chunk, std::size_t(got));
    }
    close(ready[0]);
    if (number.empty() || number.back() != '\n') {
        // Zero ms still makes one check, because reapWithin() tests the time last. A reaped pid
        // must be forgotten, or stop() would signal a number that may belong to another process by
        // then.
        const bool ended = reapWithin(pid_, 0);
        if (ended)
            pid_ = -1;
        *problem = ended ? "Xvfb is not installed or did not start"
                         : "Xvfb did not say its display within the time";
        stop();
        return false;
    }
    // "12" and its newline become ":12".
    number.pop_back();
    name_ = ":" + number;
    return true;
}

void VirtualDisplay::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (!reapWithin(pid_, kStopWaitMs)) {
        ::kill(pid_, SIGKILL);
        reapWithin(pid_, kStopWaitMs);
    }
    pid_ = -1;
    name_.clear();
}

} // namespace quorvel::bench
