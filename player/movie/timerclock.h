// SPDX-License-Identifier: MIT
#pragma once

#include <quorvel/quorvelclock.h>

#include <QElapsedTimer>
#include <QTimer>

// The real clock: monotonic time and one precise single-shot timer.
class TimerClock final : public QuorvelClock {
public:
    TimerClock();
    TimerClock(const TimerClock &) = delete;
    TimerClock &operator=(const TimerClock &) = delete;

    qint64 nowNs() const override { return elapsed_.nsecsElapsed(); }
    void schedule(qint64 deadlineNs, std::function<void()> fire) override;
    void cancel() override;
    bool isScheduled() const override { return timer_.isActive(); }

private:
    QElapsedTimer elapsed_;
    QTimer timer_;
    std::function<void()> fire_;
};
