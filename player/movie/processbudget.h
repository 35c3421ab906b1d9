// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>

// What every movie of the process may keep beside its own limit: memory
// that only saves time (key frames, spare canvases), which a movie can give
// back, and what a shared movie holds for all its users, which it cannot.
// When the total grows past the budget, the movies shown least recently
// give back theirs first. GUI thread only.
class ProcessBudget {
public:
    using Id = std::uint64_t;

    explicit ProcessBudget(std::uint64_t limitBytes)
        : limit_(limitBytes)
    {
    }
    // The budget of every movie, MemoryPlan::kProcessBytes.
    static ProcessBudget &shared();

    // evict gives back what the user can (and charges the new amount).
    Id join(std::function<void()> evict);
    void leave(Id id);
    // The user has just shown a frame.
    void touch(Id id);
    // The user now holds bytes it can give back and heldBytes it cannot;
    // others give theirs back, least recently shown first, until the total
    // fits (the user itself never).
    void charge(Id id, std::uint64_t bytes, std::uint64_t heldBytes = 0);
    // Whether bytes more fit without anyone giving anything back.
    bool fits(std::uint64_t bytes) const { return total_ + bytes <= limit_; }
    std::uint64_t totalBytes() const { return total_; }

private:
    struct User {
        std::function<void()> evict;
        std::uint64_t bytes = 0; // what it can give back
        std::uint64_t held = 0;
        std::uint64_t shown = 0; // when it last showed a frame, in touches
    };
    std::map<Id, User> users_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    std::uint64_t touches_ = 0;
    Id next_ = 1;
    bool evicting_ = false;
};
