// SPDX-License-Identifier: MIT
#include "twips.h"

#include <QWidget>

#include <cmath>

namespace twips {

int toLogicalPosition(double twips, double dpi)
{
    return int(std::lround(twips * dpi / kPerInch));
}

std::optional<int> toLogicalSize(double twips, double dpi)
{
    if (!std::isfinite(twips) || twips < 0 || !(dpi > 0))
        return std::nullopt;
    // The small allowance keeps an exact product (15 twips at 96 DPI is one
    // pixel) from rounding up to the next pixel through float error.
    const double pixels = std::ceil(twips * dpi / kPerInch - 1e-6);
    if (pixels > QWIDGETSIZE_MAX)
        return std::nullopt;
    return pixels < 0 ? 0 : int(pixels);
}

QRect toLogicalRect(const QRectF &twipsRect, const QSizeF &dpi)
{
    return QRect(toLogicalPosition(twipsRect.x(), dpi.width()),
        toLogicalPosition(twipsRect.y(), dpi.height()),
        toLogicalSize(twipsRect.width(), dpi.width()).value_or(0),
        toLogicalSize(twipsRect.height(), dpi.height()).value_or(0));
}

} // namespace twips
