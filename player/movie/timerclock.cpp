// SPDX-License-Identifier: MIT
#include "movie/timerclock.h"

#include <algorithm>
#include <limits>
#include <utility>

TimerClock::TimerClock()
{
    elapsed_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (auto fire = std::exchange(fire_, nullptr))
            fire();
    });
}

void TimerClock::schedule(qint64 deadlineNs, std::function<void()> fire)
{
    constexpr qint64 kNsPerMs = 1'000'000;
    const qint64 waitNs = deadlineNs - nowNs();
    // Round up: a timer that fires early would find the frame not yet due.
    const qint64 waitMs = waitNs <= 0 ? 0 : (waitNs + kNsPerMs - 1) / kNsPerMs;
    fire_ = std::move(fire);
    timer_.start(static_cast<int>(std::min<qint64>(waitMs, std::numeric_limits<int>::max())));
}

void TimerClock::cancel()
{
    timer_.stop();
    fire_ = nullptr;
}
