// SPDX-License-Identifier: MIT
#pragma once

#include "animationplayer.h"
#include "screenmetrics.h"

#include <QString>

#include <functional>
#include <optional>

namespace commands {

// Yields the path to load when asked; an empty optional is a failure.
using PathSource = std::function<std::optional<QString>()>;

// Puts an animation on screen at its natural pixel size: switches the player
// to preloading, loads the path, sizes the view to the animation's pixels in
// twips (width, then height) and starts it. Each of the five is a step of its
// own; a failing step is skipped and the rest still run.
void ShowAnimation(AnimationPlayer &player, const ScreenMetrics &screen, const PathSource &source);

// twipsPerPixel * pixels, computed in double and rounded to float; empty when
// the result does not fit a float.
std::optional<float> pixelsToTwips(float twipsPerPixel, qint32 pixels);

} // namespace commands
