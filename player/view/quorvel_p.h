// SPDX-License-Identifier: MIT
#pragma once

#include <quorvel/quorvel.h>
#include <quorvel/quorvelmovie.h>

#include "view/clipwatch.h"

#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QWindow;

// The view's own state: what it shows and how, never the playback's.
class Q_DECL_HIDDEN Quorvel::Private {
public:
    explicit Private(Quorvel *owner)
        : q(owner)
    {
    }

    bool canRun() const;
    void updateSeen();
    void watchWindow();
    void unwatchWindow();
    void screenChanged();
    void stateChanged(QuorvelMovie::MovieState state);
    void loaded();
    void repaint(const QRect &canvasRect);
    // ratio: the view's device pixel ratio.
    QRect frameDeviceRect(qreal ratio) const;
    QRectF frameLogicalRect() const;
    QSize drawnSize() const;
    void describe();
    QString accessibleName() const;

    Quorvel *const q;
    void connectShown();
    void show(QuorvelMovie *next);
    void showOwn()
    {
        if (shown != &movie)
            show(&movie);
    }
    void refreshShown();

    QuorvelMovie movie; // the view's own
    QuorvelMovie *shown = &movie; // the movie shown: its own, or one given by setMovie()
    bool hidden = true;
    bool playing = false;
    QSize scaledSize;
    bool scaledContents = false;
    SizeMode sizeMode = DevicePixels;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    qint32 announcedWidth = kEmptySize;
    qint32 announcedHeight = kEmptySize;
    QString description; // for assistive technology: changes with the state, never per frame
    QPointer<QWindow> watchedWindow;
    QPointer<QWidget> watchedTop;
    QMetaObject::Connection screenConnection;
    // Last, so that it goes first: its callback uses the rest.
    std::unique_ptr<ClipWatch> clipWatch;
};
