// SPDX-License-Identifier: MIT
#include "steprunner.h"

namespace commands {

bool StepRunner::run(const Step &step) noexcept
{
    if (ended_ || !step)
        return false;
    try {
        return step();
    } catch (...) {
        // A handler lets nothing escape: a throwing step is a failed step.
        return false;
    }
}

} // namespace commands
