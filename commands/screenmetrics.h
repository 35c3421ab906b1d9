// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

namespace commands {

// The screen the window is on, read anew each time it is asked.
class ScreenMetrics {
public:
    virtual ~ScreenMetrics() = default;

    virtual std::optional<float> twipsPerPixelX() const = 0;
    virtual std::optional<float> twipsPerPixelY() const = 0;
};

} // namespace commands
