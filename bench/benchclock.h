// SPDX-License-Identifier: MIT
#pragma once

#include <quorvel/quorvelclock.h>

#include <QElapsedTimer>
#include <QTimer>

#include <vector>

// A real clock for the widget figures: monotonic time and one precise
// single-shot timer (milliseconds, rounded up so it never fires early), like
// the widget's own clock, and it counts every schedule the widget makes.
class BenchClock final : public QuorvelClock {
public:
    BenchClock();
    BenchClock(const BenchClock &) = delete;
    BenchClock &operator=(const BenchClock &) = delete;

    qint64 nowNs() const override { return elapsed_.nsecsElapsed(); }
    void schedule(qint64 deadlineNs, std::function<void()> fire) override;
    void cancel() override;
    bool isScheduled() const override { return timer_.isActive(); }

    int scheduleCount() const { return schedules_; }
    // Called on the GUI thread right before each deadline's callback.
    std::function<void()> beforeFire;

private:
    QElapsedTimer elapsed_;
    QTimer timer_;
    std::function<void()> fire_;
    int schedules_ = 0;
};
