// SPDX-License-Identifier: MIT
#include "workerprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::bench {

WorkerProcess::WorkerProcess(const std::string &program, const std::vector<std::string> &arguments)
{
    int down[2] = {-1, -1};
    int up[2] = {-1, -1};
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
        dead_ = true;
        return;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(down[0], STDIN_FILENO);
        dup2(up[1], STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
    if (pid_ < 0)
        dead_ = true;
}

WorkerProcess::~WorkerProcess()
{
    if (alive()) {
        static constexpr char kQuit[] = "quit\n";
        [[maybe_unused]] const ssize_t ignored = write(toChild_, kQuit, sizeof kQuit - 1);
    }
    if (toChild_ >= 0)
        close(toChild_);
    if (pid_ > 0 && !waitStatus_) {
        // Give a well-behaved child a moment to leave, then make sure.
        for (int i = 0; i < 200 && !waitStatus_; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                waitStatus_ = status;
            else
                usleep(5000);
        }
        if (!waitStatus_)
            kill();
    }
    if (fromChild_ >= 0)
        close(fromChild_);
}

void WorkerProcess::kill()
{
    if (pid_ <= 0 || waitStatus_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_)
        waitStatus_ = status;
    dead_ = true;
}

std::optional<std::string> WorkerProcess::readLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!dead_) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut_ = true;
            kill();
            break;
        }
        pollfd poller{fromChild_, POLLIN, 0};
        const int ready = poll(&poller, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[65536];
        const ssize_t got = read(fromChild_, buffer, sizeof buffer);
        if (got <= 0) {
            dead_ = true;
            break;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

std::optional<std::string> WorkerProcess::request(const std::string &line, int timeoutMs)
{
    if (!alive())
        return std::nullopt;
    const std::string message = line + "\n";
    if (write(toChild_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
        dead_ = true;
        return std::nullopt;
    }
    return readLine(timeoutMs);
}

std::string WorkerProcess::endDescription()
{
    if (timedOut_)
        return "timed out";
    if (pid_ <= 0)
        return "could not start";
    if (!waitStatus_) {
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_)
            waitStatus_ = status;
    }
    dead_ = true;
    if (!waitStatus_)
        return "lost";
    const int status = *waitStatus_;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace quorvel::bench
