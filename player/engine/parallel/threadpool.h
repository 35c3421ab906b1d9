// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::core {

// A fixed set of threads that run one parallel job at a time. A job is a
// function run once on every thread of the pool, the caller's included: run()
// calls it on the calling thread with index 0 and on each worker with its own
// index, and returns when all calls have returned. The workers sleep between
// jobs, so a pool made once costs nothing while it waits.
//
// One pool may be shared by several decoders and threads: jobs from several
// callers run one after another.
class ThreadPool {
public:
    // The most threads a pool starts.
    static constexpr unsigned kMaxThreads = 64;

    // threads: how many threads a job runs on, the caller's included, so
    // threads - 1 workers are started (1 to kMaxThreads; other values are
    // clamped). When the system refuses a thread, the pool keeps those it got.
    explicit ThreadPool(unsigned threads);
    // Waits for a running job, then stops and joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // The threads a job runs on, the caller's included.
    unsigned threadCount() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Runs job(i) for every i in [0, threadCount()), i = 0 on the calling
    // thread, and returns when all have returned. job must not throw. Not to
    // be called from inside a job of the same pool.
    void run(const std::function<void(unsigned)> &job);

    // The CPUs this process may run on (its affinity mask), at least 1.
    static unsigned availableCpus();

private:
    void workerLoop(unsigned index);

    std::mutex jobMutex_; // held for the whole of one run()
    std::mutex mutex_; // guards the fields below
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(unsigned)> *job_ = nullptr;
    std::uint64_t generation_ = 0; // counts jobs, so that a worker runs each once
    unsigned running_ = 0; // workers still inside the current job
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace quorvel::core
