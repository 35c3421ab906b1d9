// SPDX-License-Identifier: MIT
#pragma once

#include <QTimer>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

// The deadlines of every real clock of one thread, in order, so that one
// timer serves them all: it wakes at the earliest and calls every callback
// then due. Time is whatever the caller passes in, so that tests step it.
class DeadlineQueue {
public:
    // A clock's place in the queue; owned by the clock.
    struct Entry {
        std::function<void()> fire;
        qint64 fireNs = 0;
        bool queued = false;
        std::multimap<std::pair<qint64, std::uint64_t>, Entry *>::iterator at;
    };

    // Deadlines this close after the earliest fire on the same wake-up: a
    // timer counts in whole milliseconds.
    static constexpr qint64 kSameWakeNs = 1'000'000;
    // A clock that starts (schedules after being idle) at most this long
    // after another clock's pending deadline joins that clock's grid: all
    // its deadlines fire earlier by the same amount, and both wake together.
    static constexpr qint64 kGridNs = 10'000'000;

    // Queues entry at fireNs (replacing its pending one, if any).
    void add(Entry &entry, qint64 fireNs, std::function<void()> fire);
    void remove(Entry &entry);
    bool empty() const { return queue_.empty(); }
    // The earliest fire time; only when !empty().
    qint64 nextNs() const { return queue_.begin()->first.first; }
    // How much earlier than deadlineNs a clock starting now should fire so
    // that it joins a pending deadline of another clock (0 or negative).
    qint64 gridOffsetNs(const Entry &starting, qint64 deadlineNs) const;
    // Calls, in order of fire time, every callback due by nowNs (and those
    // due within kSameWakeNs of the first), each removed before its call.
    // Callbacks may add, remove or destroy entries; one queued by a callback
    // waits for the next call. Returns how many were called.
    int fireDue(qint64 nowNs);

private:
    std::multimap<std::pair<qint64, std::uint64_t>, Entry *> queue_;
    std::uint64_t sequence_ = 0;
};

// One precise timer per thread, waking at the earliest of the thread's real
// clocks' deadlines. Made by the first clock of a thread, freed with its
// last.
class ThreadTimer {
public:
    static ThreadTimer &acquire();
    void release();

    // Monotonic time shared by every thread, so that deadlines compare.
    static qint64 nowNs();

    void schedule(DeadlineQueue::Entry &entry, qint64 fireNs, std::function<void()> fire);
    void cancel(DeadlineQueue::Entry &entry);
    qint64 gridOffsetNs(const DeadlineQueue::Entry &starting, qint64 deadlineNs) const
    {
        return queue_.gridOffsetNs(starting, deadlineNs);
    }
    // Times this thread's timer has woken, for the benchmark.
    static std::uint64_t wakeUps();

private:
    ThreadTimer();
    void rearm();
    void onTimeout();

    QTimer timer_;
    DeadlineQueue queue_;
    int users_ = 0;
    bool firing_ = false;
    bool orphaned_ = false; // the last user left during onTimeout()
    std::uint64_t wakeUps_ = 0;
};
