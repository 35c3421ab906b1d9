// SPDX-License-Identifier: MIT
#include "movie/processbudget.h"

#include "movie/memoryplan.h"

#include <set>
#include <utility>

ProcessBudget &ProcessBudget::shared()
{
    // Never destroyed: movies may outlive static destruction.
    static auto *budget = new ProcessBudget(MemoryPlan::kProcessBytes);
    return *budget;
}

ProcessBudget::Id ProcessBudget::join(std::function<void()> evict)
{
    const Id id = next_++;
    users_[id].evict = std::move(evict);
    touch(id);
    return id;
}

void ProcessBudget::leave(Id id)
{
    const auto it = users_.find(id);
    if (it == users_.end())
        return;
    // Both parts were added by charge(), so both come off the total.
    total_ -= it->second.bytes + it->second.held;
    users_.erase(it);
}

void ProcessBudget::touch(Id id)
{
    const auto it = users_.find(id);
    // A running count instead of a clock: the user with the lowest value was shown longest ago and
    // is evicted first.
    if (it != users_.end())
        it->second.shown = ++touches_;
}

void ProcessBudget::charge(Id id, std::uint64_t bytes, std::uint64_t heldBytes)
{
    const auto it = users_.find(id);
    if (it == users_.end())
        return;
    // The figures replace the user's earlier ones: with a total of 250 MiB, going from 10 to 30
    // makes it 270.
    total_ = total_ - it->second.bytes - it->second.held + bytes + heldBytes;
    it->second.bytes = bytes;
    it->second.held = heldBytes;
    // An eviction charges its user again: that must not start another.
    if (evicting_ || total_ <= limit_)
        return;
    evicting_ = true;
    // Each user is asked once at most, so the loop ends even if a callback frees nothing.
    std::set<Id> asked;
    while (total_ > limit_) {
        Id victim = 0;
        std::uint64_t oldest = 0;
        for (const auto &[other, user] : users_) {
            // The user being charged is spared, and one with only held bytes has nothing to evict.
            if (other == id || user.bytes == 0 || asked.count(other) != 0)
                continue;
            // 0 means none found yet, so no user may have it as its id.
            if (victim == 0 || user.shown < oldest) {
                victim = other;
                oldest = user.shown;
            }
        }
        // With nobody left to ask, the total stays above the limit.
        if (victim == 0)
            break;
        asked.insert(victim);
        // A copy: the callback may leave() and so destroy the one stored.
        const std::function<void()> evict = users_[victim].evict;
        if (evict)
            evict();
    }
    evicting_ = false;
}
