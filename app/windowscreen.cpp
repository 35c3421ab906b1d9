// SPDX-License-Identifier: MIT
#include "windowscreen.h"

#include "twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

WindowScreen::WindowScreen(const QWidget *widget)
    : widget_(widget)
{
}

QSizeF WindowScreen::logicalDpi() const
{
    const QScreen *screen = widget_->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {96, 96};
    return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()};
}

std::optional<float> WindowScreen::twipsPerPixel(double dpi) const
{
    const double ratio = widget_->devicePixelRatioF();
    if (!(dpi > 0) || !(ratio > 0))
        return std::nullopt;
    return float(twips::kPerInch / (dpi * ratio));
}

std::optional<float> WindowScreen::twipsPerPixelX() const
{
    return twipsPerPixel(logicalDpi().width());
}

std::optional<float> WindowScreen::twipsPerPixelY() const
{
    return twipsPerPixel(logicalDpi().height());
}
