// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Where a player sends work that must not run on the GUI thread. An
// interface, so that tests can hold the tasks and run them when they choose.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Runs task once, later, on some other thread. task must not throw.
    virtual void post(std::function<void()> task) = 0;
};

// A few threads, shared by every player of the process, that run posted
// tasks in the order they were posted. Started on first use; they sleep
// while there is nothing to do.
class WorkerThreads final : public TaskRunner {
public:
    explicit WorkerThreads(unsigned threads);
    // Runs the tasks still queued, then joins the threads.
    ~WorkerThreads() override;
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    void post(std::function<void()> task) override;

    // The process's threads for playback: as many as there are CPUs, at most 4.
    static WorkerThreads &shared();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
