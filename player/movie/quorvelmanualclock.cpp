// SPDX-License-Identifier: MIT
#include <quorvel/quorvelmanualclock.h>

#include <utility>

void QuorvelManualClock::schedule(qint64 deadlineNs, std::function<void()> fire)
{
    deadline_ = deadlineNs;
    fire_ = std::move(fire);
    ++scheduleCount_;
}

void QuorvelManualClock::cancel()
{
    fire_ = nullptr;
}

bool QuorvelManualClock::fireIfDue()
{
    if (!fire_ || deadline_ > now_)
        return false;
    // The callback may schedule again, so take it out first.
    auto fire = std::exchange(fire_, nullptr);
    fire();
    return true;
}

void QuorvelManualClock::advanceTo(qint64 ns)
{
    if (ns > now_)
        now_ = ns;
    // A callback that keeps scheduling in the past would loop forever here;
    // a player never does, but a broken one must fail a test, not hang it.
    for (int guard = 0; guard < 100000 && fireIfDue(); ++guard) { }
}

void QuorvelManualClock::stepTo(qint64 ns)
{
    for (int guard = 0; guard < 10000000 && fire_ && deadline_ <= ns; ++guard) {
        if (deadline_ > now_)
            now_ = deadline_;
        fireIfDue();
    }
    if (ns > now_)
        now_ = ns;
}
