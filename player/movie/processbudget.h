// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>

// What every movie of the process may keep beside its own limit, for
// memory that only saves time (key frames): when a movie's share grows past
// the process's budget, the movies shown least recently give theirs back
// first. GUI thread only.
class ProcessBudget {
public:
    using Id = std::uint64_t;

    explicit ProcessBudget(std::uint64_t limitBytes)
        : limit_(limitBytes)
    {
    }
    // The budget of every movie, MemoryPlan::kProcessKeyFrameBytes.
    static ProcessBudget &shared();

    // evict drops what the user holds (and charges the new amount).
    Id join(std::function<void()> evict);
    void leave(Id id);
    // The user has just shown a frame.
    void touch(Id id);
    // The user now holds bytes; others give theirs back, least recently
    // shown first, until the total fits (the user itself never).
    void charge(Id id, std::uint64_t bytes);
    std::uint64_t totalBytes() const { return total_; }

private:
    struct User {
        std::function<void()> evict;
        std::uint64_t bytes = 0;
        std::uint64_t shown = 0; // when it last showed a frame, in touches
    };
    std::map<Id, User> users_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    std::uint64_t touches_ = 0;
    Id next_ = 1;
    bool evicting_ = false;
};
