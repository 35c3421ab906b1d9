// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Conversions from twips (1/1440 inch) to Qt's logical pixels at a logical
// DPI. Positions round to the nearest pixel; sizes round up, so a view sized
// to an animation's device pixels in twips always covers all of them. Every
// conversion starts from twips, so rounding never accumulates.
namespace twips {

inline constexpr double kPerInch = 1440.0;

int toLogicalPosition(double twips, double dpi);

// Empty for a size the widget cannot take: negative, not a number, or above
// Qt's largest widget size.
std::optional<int> toLogicalSize(double twips, double dpi);

// A rectangle given as left, top, width and height in twips.
QRect toLogicalRect(const QRectF &twipsRect, const QSizeF &dpi);

} // namespace twips
