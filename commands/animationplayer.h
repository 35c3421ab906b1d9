// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace commands {

// The player as the commands drive it: its five members and the host's
// sizing of its view in twips. Every member may fail; a failure is a false
// return or an empty optional.
class AnimationPlayer {
public:
    virtual ~AnimationPlayer() = default;

    virtual bool setPreloadSwitch(bool on) = 0;
    virtual bool loadFile(const QString &path) = 0;
    virtual std::optional<qint32> pixelWidth() const = 0;
    virtual std::optional<qint32> pixelHeight() const = 0;
    virtual bool play() = 0;

    // Resizes the view; its position stays. A size the host cannot show
    // (negative, not a number, too large) is refused and the size stays.
    virtual bool setWidthTwips(float twips) = 0;
    virtual bool setHeightTwips(float twips) = 0;
};

} // namespace commands
