// SPDX-License-Identifier: MIT
#include "showanimation.h"

#include "steprunner.h"

#include <cmath>
#include <limits>

namespace commands {

std::optional<float> pixelsToTwips(float twipsPerPixel, qint32 pixels)
{
    const double product = double(twipsPerPixel) * double(pixels);
    if (!std::isfinite(product) || std::fabs(product) > double(std::numeric_limits<float>::max()))
        return std::nullopt;
    // Converting a double beyond the float range is undefined, hence the check first.
    return static_cast<float>(product);
}

void ShowAnimation(AnimationPlayer &player, const ScreenMetrics &screen, const PathSource &source)
{
    StepRunner steps;
    steps.run([&] { return player.setPreloadSwitch(true); });
    steps.run([&] {
        const std::optional<QString> path = source ? source() : std::nullopt;
        return path && player.loadFile(*path);
    });
    steps.run([&] {
        const std::optional<float> perPixel = screen.twipsPerPixelX();
        if (!perPixel)
            return false;
        const std::optional<qint32> pixels = player.pixelWidth();
        if (!pixels)
            return false;
        const std::optional<float> twips = pixelsToTwips(*perPixel, *pixels);
        return twips && player.setWidthTwips(*twips);
    });
    steps.run([&] {
        const std::optional<float> perPixel = screen.twipsPerPixelY();
        if (!perPixel)
            return false;
        const std::optional<qint32> pixels = player.pixelHeight();
        if (!pixels)
            return false;
        const std::optional<float> twips = pixelsToTwips(*perPixel, *pixels);
        return twips && player.setHeightTwips(*twips);
    });
    steps.run([&] { return player.play(); });
}

} // namespace commands
