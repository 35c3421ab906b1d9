// SPDX-License-Identifier: MIT
#pragma once

/// \file quorvelmanualclock.h
/// QuorvelManualClock, a clock for tests that moves only when told.

#include <quorvel/quorvelclock.h>
#include <quorvel/quorvelglobal.h>

/// A clock whose time moves only when told. Fires the pending schedule from
/// advance(), advanceTo(), step() or stepTo(), never from the event loop, so
/// that a test sees every frame of a player at a known time:
/// \code
/// QuorvelManualClock clock;
/// player.setClock(&clock); // the clock outlives its use by the player
/// player.Play();
/// clock.step(100); // the frames due in the next 100 ms are shown
/// \endcode
/// A public class of the library; time starts at 0.
class QUORVEL_EXPORT QuorvelManualClock final : public QuorvelClock {
public:
    /// Nanoseconds per millisecond, the unit of advance() and step().
    static constexpr qint64 kNsPerMs = 1'000'000;

    /// A clock at time 0 with nothing scheduled.
    QuorvelManualClock() = default;
    QuorvelManualClock(const QuorvelManualClock &) = delete;
    QuorvelManualClock &operator=(const QuorvelManualClock &) = delete;

    /// The time the clock was moved to, in nanoseconds.
    qint64 nowNs() const override { return now_; }
    /// Keeps fire until time is moved to deadlineNs or past it (also when the
    /// deadline has passed already: nothing fires before time moves).
    void schedule(qint64 deadlineNs, std::function<void()> fire) override;
    /// Drops the pending schedule, if any.
    void cancel() override;
    /// True while a schedule is pending.
    bool isScheduled() const override { return static_cast<bool>(fire_); }

    /// The pending deadline, or -1 when nothing is scheduled.
    qint64 deadlineNs() const { return fire_ ? deadline_ : -1; }
    /// How many times schedule() has been called since construction.
    int scheduleCount() const { return scheduleCount_; }

    /// Moves time to now + ms at once, as if the program had been busy:
    /// a deadline passed on the way fires once, late, at the new time (and
    /// again while the callback schedules deadlines that have passed).
    void advance(qint64 ms) { advanceTo(now_ + ms * kNsPerMs); }
    /// advance() to the absolute time ns (time never moves back).
    void advanceTo(qint64 ns);

    /// Moves time to now + ms as a punctual timer would: each deadline on the
    /// way fires at exactly its time.
    void step(qint64 ms) { stepTo(now_ + ms * kNsPerMs); }
    /// step() to the absolute time ns (time never moves back).
    void stepTo(qint64 ns);

private:
    bool fireIfDue();

    qint64 now_ = 0;
    qint64 deadline_ = 0;
    std::function<void()> fire_;
    int scheduleCount_ = 0;
};
