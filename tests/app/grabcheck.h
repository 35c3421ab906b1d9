// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <QWidget>

// Compares what a window shows at a player's place with frame 0 of a GIF as
// Qt's own reader decodes it, drawn over the window's colour, pixel for
// pixel in device pixels. Returns an empty text on a match, else the first
// difference. Also checks the pixel right of and below the image show the
// window's colour when the player reaches there.
inline QString compareWithFrameZero(QWidget &window, const QWidget &player, const QString &file)
{
    QImageReader reader(file);
    const QImage frame = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (frame.isNull())
        return QStringLiteral("Qt's reader could not read %1: %2").arg(file, reader.errorString());
    const QColor background = window.palette().color(QPalette::Window);
    QImage wanted(frame.size(), QImage::Format_RGB32);
    wanted.fill(background);
    {
        QPainter painter(&wanted);
        painter.drawImage(0, 0, frame);
    }
    const QImage seen = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = window.devicePixelRatioF();
    const QPoint origin(qRound(player.x() * ratio), qRound(player.y() * ratio));
    for (int y = 0; y < wanted.height(); ++y) {
        for (int x = 0; x < wanted.width(); ++x) {
            const QPoint at = origin + QPoint(x, y);
            if (!seen.rect().contains(at))
                return QStringLiteral("image pixel (%1, %2) falls outside the window")
                    .arg(x)
                    .arg(y);
            if (seen.pixel(at) != wanted.pixel(x, y))
                return QStringLiteral("image pixel (%1, %2) at device (%3, %4): wanted %5, seen %6")
                    .arg(x)
                    .arg(y)
                    .arg(at.x())
                    .arg(at.y())
                    .arg(QColor(wanted.pixel(x, y)).name(), QColor(seen.pixel(at)).name());
        }
    }
    const QRect playerDevice(origin, (QSizeF(player.size()) * ratio).toSize());
    const QPoint right = origin + QPoint(wanted.width(), wanted.height() / 2);
    const QPoint below = origin + QPoint(wanted.width() / 2, wanted.height());
    for (const QPoint &at : {right, below}) {
        if (playerDevice.contains(at) && seen.rect().contains(at)
            && seen.pixel(at) != background.rgb())
            return QStringLiteral(
                "device (%1, %2) beyond the image: wanted window colour %3, seen %4")
                .arg(at.x())
                .arg(at.y())
                .arg(background.name(), QColor(seen.pixel(at)).name());
    }
    return {};
}
