// SPDX-License-Identifier: MIT
#include "benchclock.h"

#include <algorithm>
#include <limits>
#include <utility>

BenchClock::BenchClock()
{
    elapsed_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        std::function<void()> fire = std::exchange(fire_, nullptr);
        if (!fire)
            return;
        if (beforeFire)
            beforeFire();
        fire();
    });
}

void BenchClock::schedule(qint64 deadlineNs, std::function<void()> fire)
{
    constexpr qint64 kNsPerMs = 1'000'000;
    ++schedules_;
    const qint64 waitNs = std::max<qint64>(0, deadlineNs - nowNs());
    const qint64 waitMs = (waitNs + kNsPerMs - 1) / kNsPerMs;
    fire_ = std::move(fire);
    timer_.start(static_cast<int>(std::min<qint64>(waitMs, std::numeric_limits<int>::max())));
}

void BenchClock::cancel()
{
    timer_.stop();
    fire_ = nullptr;
}
