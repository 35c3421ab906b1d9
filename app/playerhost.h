// SPDX-License-Identifier: MIT
#pragma once

#include "animationplayer.h"

#include <QRectF>

class Quorvel;
class WindowScreen;

// Hosts a Quorvel view on the window: forwards the player's members and
// keeps the view's rectangle in twips, placing it in logical pixels anew from
// those twips whenever the size changes.
class PlayerHost final : public commands::AnimationPlayer {
public:
    PlayerHost(Quorvel *player, const WindowScreen *screen, const QRectF &twipsRect);

    bool setPreloadSwitch(bool on) override;
    bool loadFile(const QString &path) override;
    std::optional<qint32> pixelWidth() const override;
    std::optional<qint32> pixelHeight() const override;
    bool play() override;
    bool setWidthTwips(float twips) override;
    bool setHeightTwips(float twips) override;

    QRectF twipsRect() const { return rect_; }

private:
    void place();

    Quorvel *player_;
    const WindowScreen *screen_;
    QRectF rect_;
};
