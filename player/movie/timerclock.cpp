// SPDX-License-Identifier: MIT
#include "movie/timerclock.h"

#include <utility>

// Passes a clock's deadlines to the thread's shared timer, shifted by an offset chosen at the
// first schedule() and kept until cancel().
TimerClock::TimerClock()
    : timer_(ThreadTimer::acquire())
{
}

TimerClock::~TimerClock()
{
    // Must precede release(), which may delete the timer.
    timer_.cancel(entry_);
    timer_.release();
}

void TimerClock::schedule(qint64 deadlineNs, std::function<void()> fire)
{
    if (!started_) {
        offsetNs_ = timer_.gridOffsetNs(entry_, deadlineNs);
        started_ = true;
    }
    timer_.schedule(entry_, deadlineNs + offsetNs_, std::move(fire));
}

void TimerClock::cancel()
{
    timer_.cancel(entry_);
    started_ = false;
}
