// SPDX-License-Identifier: MIT
#pragma once

/// \file quorvelclock.h
/// QuorvelClock, the interface of the clock that times a player's frames.

#include <quorvel/quorvelglobal.h>

#include <QtGlobal>

#include <functional>

/// The time source and the one-shot timer that drive a player's frames. A
/// player holds at most one pending deadline at a time. The real clock is
/// monotonic time and a deadline on one precise timer that every player of a
/// thread shares, so the thread wakes once per distinct deadline; a player
/// started at most 10 ms after another's pending deadline fires each of its
/// deadlines that much early (the same amount every frame, so nothing
/// drifts) and wakes with it. Tests and benchmarks pass QuorvelManualClock (or
/// their own) to step time without sleeping and to see every schedule.
///
/// A public class of the library, so that a program can time its players
/// itself (Quorvel::setClock()); used on the GUI thread only.
class QUORVEL_EXPORT QuorvelClock {
public:
    virtual ~QuorvelClock();

    /// Monotonic time in nanoseconds; only differences are meaningful.
    virtual qint64 nowNs() const = 0;

    /// Calls fire once, on the thread's event loop, when nowNs() reaches
    /// deadlineNs (at once if it has passed). Replaces any pending schedule.
    virtual void schedule(qint64 deadlineNs, std::function<void()> fire) = 0;

    /// Drops the pending schedule, if any; its callback is not called.
    virtual void cancel() = 0;

    /// True while a schedule is pending (its callback not yet called).
    virtual bool isScheduled() const = 0;
};
