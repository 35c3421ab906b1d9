// SPDX-License-Identifier: MIT
#include "movie/threadtimer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <vector>

// Keeps a thread's pending deadlines sorted by time and drives them from one single-shot timer.
// Scheduling and cancelling change the queue and rearm the timer for its earliest deadline; a
// timeout runs what is due, then rearms once. Callbacks may re-enter all this, so firing_ holds
// back rearming and deletion until the queue has finished.
void DeadlineQueue::add(Entry &entry, qint64 fireNs, std::function<void()> fire)
{
    remove(entry);
    entry.fire = std::move(fire);
    entry.fireNs = fireNs;
    // The sequence number keeps equal times in the order added and lets fireDue() tell new entries
    // from old.
    entry.at = queue_.emplace(std::pair(fireNs, sequence_++), &entry);
    entry.queued = true;
}

void DeadlineQueue::remove(Entry &entry)
{
    if (!entry.queued)
        return;
    queue_.erase(entry.at);
    entry.queued = false;
    entry.fire = nullptr;
}

qint64 DeadlineQueue::gridOffsetNs(const Entry &starting, qint64 deadlineNs) const
{
    // The latest pending deadline of another clock at most kGridNs before.
    auto it = queue_.upper_bound({deadlineNs, std::numeric_limits<std::uint64_t>::max()});
    // For a deadline of 50 ms, another clock pending at 43 ms gives -7 ms; one at 39 ms is beyond
    // kGridNs.
    while (it != queue_.begin()) {
        --it;
        if (it->first.first < deadlineNs - kGridNs)
            break;
        if (it->second != &starting)
            return it->first.first - deadlineNs;
    }
    return 0;
}

int DeadlineQueue::fireDue(qint64 nowNs)
{
    if (queue_.empty() || nextNs() > nowNs)
        return 0;
    // Fixed before any callback runs: woken at 20.2 ms for a deadline of 20 ms, the limit is 21
    // ms, so one at 20.9 ms fires too.
    const qint64 limitNs = std::max(nowNs, nextNs() + kSameWakeNs);
    // Entries queued from here on (by the callbacks) wait for the next call.
    const std::uint64_t before = sequence_;
    int fired = 0;
    for (;;) {
        // Searched afresh each round, as a callback may have removed entries and so invalidated a
        // kept iterator.
        auto it = std::find_if(queue_.begin(), queue_.end(),
            [&](const auto &item) { return item.first.second < before; });
        if (it == queue_.end() || it->first.first > limitNs)
            return fired;
        Entry &entry = *it->second;
        // Moved out first, so that the callback may requeue or destroy its own entry while it
        // runs.
        std::function<void()> fire = std::move(entry.fire);
        queue_.erase(it);
        entry.queued = false;
        entry.fire = nullptr;
        ++fired;
        if (fire)
            fire();
    }
}

namespace {

thread_local ThreadTimer *threadTimer = nullptr;

const QElapsedTimer &epoch()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started;
}

} // namespace

ThreadTimer::ThreadTimer()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { onTimeout(); });
}

ThreadTimer &ThreadTimer::acquire()
{
    if (!threadTimer)
        threadTimer = new ThreadTimer;
    ++threadTimer->users_;
    return *threadTimer;
}

void ThreadTimer::release()
{
    if (--users_ > 0)
        return;
    // Cleared even when deletion has to wait, so that a later acquire() makes a new timer.
    if (threadTimer == this)
        threadTimer = nullptr;
    if (firing_)
        orphaned_ = true;
    else
        delete this;
}

qint64 ThreadTimer::nowNs()
{
    return epoch().nsecsElapsed();
}

std::uint64_t ThreadTimer::wakeUps()
{
    return threadTimer ? threadTimer->wakeUps_ : 0;
}

void ThreadTimer::schedule(DeadlineQueue::Entry &entry, qint64 fireNs, std::function<void()> fire)
{
    queue_.add(entry, fireNs, std::move(fire));
    if (!firing_)
        rearm();
}

void ThreadTimer::cancel(DeadlineQueue::Entry &entry)
{
    queue_.remove(entry);
    if (!firing_)
        rearm();
}

void ThreadTimer::rearm()
{
    if (queue_.empty()) {
        timer_.stop();
        return;
    }
    constexpr qint64 kNsPerMs = 1'000'000;
    const qint64 waitNs = queue_.nextNs() - nowNs();
    // Round up: a timer that fires early would find nothing due.
    const qint64 waitMs = waitNs <= 0 ? 0 : (waitNs + kNsPerMs - 1) / kNsPerMs;
    // A wait cut to int's maximum wakes early, finds nothing due and rearms.
    timer_.start(int(std::min<qint64>(waitMs, std::numeric_limits<int>::max())));
}

void ThreadTimer::onTimeout()
{
    ++wakeUps_;
    firing_ = true;
    queue_.fireDue(nowNs());
    firing_ = false;
    if (orphaned_) {
        delete this;
        return;
    }
    rearm();
}
