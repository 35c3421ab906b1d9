// SPDX-License-Identifier: MIT
#include "engine/parallel/threadpool.h"

#include <algorithm>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quorvel::core {

ThreadPool::ThreadPool(unsigned threads)
{
    const unsigned wanted = std::clamp(threads, 1u, kMaxThreads) - 1;
    workers_.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            workers_.emplace_back([this, index = i + 1] { workerLoop(index); });
        } catch (const std::system_error &) {
            break; // the system has no more threads for us: work with those we have
        } catch (const std::bad_alloc &) {
            // Nor memory for one more: leaving here with threads started
            // would end the process (a joinable std::thread destroyed).
            break;
        }
    }
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard job(jobMutex_);
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

void ThreadPool::workerLoop(unsigned index)
{
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_)
            return;
        seen = generation_;
        const std::function<void(unsigned)> *job = job_;
        lock.unlock();
        (*job)(index);
        lock.lock();
        if (--running_ == 0)
            finished_.notify_one();
    }
}

void ThreadPool::run(const std::function<void(unsigned)> &job)
{
    const std::lock_guard one(jobMutex_);
    if (!workers_.empty()) {
        const std::lock_guard lock(mutex_);
        job_ = &job;
        running_ = static_cast<unsigned>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    job(0);
    if (workers_.empty())
        return;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return running_ == 0; });
    job_ = nullptr;
}

unsigned ThreadPool::availableCpus()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace quorvel::core
