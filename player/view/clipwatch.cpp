// SPDX-License-Identifier: MIT
#include "view/clipwatch.h"

#include <QEvent>
#include <QWidget>

#include <utility>

ClipWatch::ClipWatch(QWidget *widget, std::function<void()> changed)
    : widget_(widget)
    , changed_(std::move(changed))
{
    watchAncestors();
    clippedOut_ = computeClippedOut();
}

void ClipWatch::watchAncestors()
{
    for (const QPointer<QWidget> &w : watched_) {
        if (w)
            w->removeEventFilter(this);
    }
    watched_.clear();
    for (QWidget *w = widget_; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        watched_.emplace_back(w);
    }
}

// The widget's rectangle, carried up through each ancestor and cut to it.
bool ClipWatch::computeClippedOut() const
{
    QRect rect = widget_->rect();
    // A widget not laid out yet (or of no size) is not taken for one out of view.
    if (rect.isEmpty())
        return false;
    for (const QWidget *w = widget_; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        rect = rect.translated(w->pos()) & w->parentWidget()->rect();
        if (rect.isEmpty())
            return true;
    }
    return false;
}

void ClipWatch::recheck()
{
    const bool now = computeClippedOut();
    if (now == clippedOut_)
        return;
    clippedOut_ = now;
    changed_();
}

bool ClipWatch::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        watchAncestors();
        recheck();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        recheck();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
