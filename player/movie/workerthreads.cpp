// SPDX-License-Identifier: MIT
#include "movie/workerthreads.h"

#include "engine/parallel/threadpool.h"

#include <algorithm>
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif
#include <system_error>
#include <utility>

WorkerThreads::WorkerThreads(unsigned threads)
{
    threads = std::max(threads, 1u);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error &) {
            break; // the system has no more threads: work with those we have
        }
    }
}

WorkerThreads::~WorkerThreads()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
    // Without a thread (the system gave none), what was posted runs here.
    for (auto &task : tasks_)
        task();
}

void WorkerThreads::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerThreads::serve()
{
#if defined(__linux__)
    // A batch thread never preempts the thread that woke it: the GUI thread
    // that hands over a frame paints first (else the worker, placed on its
    // core, can hold it for a whole time slice, 4 ms and more).
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
#endif
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty())
            return; // stopping, and nothing left to run
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        // The task's captures go here, off the lock: freeing a frame's
        // canvases takes a while.
        task = nullptr;
        lock.lock();
    }
}

WorkerThreads &WorkerThreads::shared()
{
    static WorkerThreads threads(std::min(quorvel::core::ThreadPool::availableCpus(), 4u));
    return threads;
}
