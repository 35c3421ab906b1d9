// SPDX-License-Identifier: MIT
#pragma once

#include "screenmetrics.h"

#include <QSizeF>

class QWidget;

// The screen a widget is on. A "pixel" is a device pixel, so that an
// animation covers exactly its own pixels at any scale factor.
class WindowScreen final : public commands::ScreenMetrics {
public:
    explicit WindowScreen(const QWidget *widget);

    std::optional<float> twipsPerPixelX() const override;
    std::optional<float> twipsPerPixelY() const override;

    // The logical DPI that turns twips into the widget's logical pixels.
    QSizeF logicalDpi() const;

private:
    std::optional<float> twipsPerPixel(double dpi) const;

    const QWidget *widget_;
};
