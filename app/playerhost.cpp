// SPDX-License-Identifier: MIT
#include "playerhost.h"

#include "twips.h"
#include "windowscreen.h"
#include <quorvel/quorvel.h>

PlayerHost::PlayerHost(Quorvel *player, const WindowScreen *screen, const QRectF &twipsRect)
    : player_(player)
    , screen_(screen)
    , rect_(twipsRect)
{
    place();
}

bool PlayerHost::setPreloadSwitch(bool on)
{
    player_->setPreloadSwitch(on);
    return player_->preloadSwitch() == on;
}

bool PlayerHost::loadFile(const QString &path)
{
    return player_->LoadFile(path);
}

std::optional<qint32> PlayerHost::pixelWidth() const
{
    return player_->pixelWidth();
}

std::optional<qint32> PlayerHost::pixelHeight() const
{
    return player_->pixelHeight();
}

bool PlayerHost::play()
{
    return player_->Play();
}

bool PlayerHost::setWidthTwips(float twips)
{
    if (!twips::toLogicalSize(twips, screen_->logicalDpi().width()))
        return false;
    rect_.setWidth(twips);
    place();
    return true;
}

bool PlayerHost::setHeightTwips(float twips)
{
    if (!twips::toLogicalSize(twips, screen_->logicalDpi().height()))
        return false;
    rect_.setHeight(twips);
    place();
    return true;
}

void PlayerHost::place()
{
    player_->setGeometry(twips::toLogicalRect(rect_, screen_->logicalDpi()));
}
