// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace commands {

// Runs a command's steps in order under "continue on failure": a step that
// fails (returns false, or throws) is abandoned and the next step runs. A
// step may end the command, so that the steps after it are skipped. Nothing
// is reported.
class StepRunner {
public:
    using Step = std::function<bool()>;

    // Runs step unless the command has ended. Returns whether it succeeded.
    bool run(const Step &step) noexcept;
    // Skips every later step.
    void endCommand() { ended_ = true; }
    bool hasEnded() const { return ended_; }

private:
    bool ended_ = false;
};

} // namespace commands
