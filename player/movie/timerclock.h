// SPDX-License-Identifier: MIT
#pragma once

#include "movie/threadtimer.h"
#include <quorvel/quorvelclock.h>

// The real clock: monotonic time, and a deadline on the one timer its
// thread's real clocks share (see ThreadTimer). A clock that starts within
// DeadlineQueue::kGridNs after another's pending deadline fires every
// deadline that much early, until it is cancelled, so that both wake together.
class TimerClock final : public QuorvelClock {
public:
    TimerClock();
    ~TimerClock() override;
    TimerClock(const TimerClock &) = delete;
    TimerClock &operator=(const TimerClock &) = delete;

    qint64 nowNs() const override { return ThreadTimer::nowNs(); }
    void schedule(qint64 deadlineNs, std::function<void()> fire) override;
    void cancel() override;
    bool isScheduled() const override { return entry_.queued; }

private:
    ThreadTimer &timer_;
    DeadlineQueue::Entry entry_;
    bool started_ = false; // the grid offset is learnt
    qint64 offsetNs_ = 0;
};
