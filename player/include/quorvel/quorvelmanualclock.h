#pragma once

#include <quorvel/quorvelclock.h>
#include <quorvel/quorvelglobal.h>

// A clock whose time moves only when told. Fires the pending schedule from
// advance() or advanceTo(), never from the event loop.
class QUORVEL_EXPORT QuorvelManualClock final : public QuorvelClock {
public:
    static constexpr qint64 kNsPerMs = 1'000'000;

    QuorvelManualClock() = default;
    QuorvelManualClock(const QuorvelManualClock &) = delete;
    QuorvelManualClock &operator=(const QuorvelManualClock &) = delete;

    qint64 nowNs() const override { return now_; }
    void schedule(qint64 deadlineNs, std::function<void()> fire) override;
    void cancel() override;
    bool isScheduled() const override { return static_cast<bool>(fire_); }

    // The pending deadline, or -1 when nothing is scheduled.
    qint64 deadlineNs() const { return fire_ ? deadline_ : -1; }
    // How many times schedule() has been called since construction.
    int scheduleCount() const { return scheduleCount_; }

    // Moves time to now + ms at once, as if the program had been busy:
    // a deadline passed on the way fires once, late, at the new time (and
    // again while the callback schedules deadlines that have passed).
    void advance(qint64 ms) { advanceTo(now_ + ms * kNsPerMs); }
    void advanceTo(qint64 ns);

    // Moves time to now + ms as a punctual timer would: each deadline on the
    // way fires at exactly its time.
    void step(qint64 ms) { stepTo(now_ + ms * kNsPerMs); }
    void stepTo(qint64 ns);

private:
    bool fireIfDue();

    qint64 now_ = 0;
    qint64 deadline_ = 0;
    std::function<void()> fire_;
    int scheduleCount_ = 0;
};
