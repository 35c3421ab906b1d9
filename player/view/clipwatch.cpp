// SPDX-License-Identifier: MIT
#include "view/clipwatch.h"

#include "view/eventwatch.h"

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

ClipWatch::~ClipWatch()
{
    unwatchAncestors();
}

void ClipWatch::unwatchAncestors()
{
    for (const QPointer<QWidget> &w : watched_) {
        if (w)
            EventWatch::unwatch(w, this);
    }
    watched_.clear();
}

void ClipWatch::watchAncestors()
{
    unwatchAncestors();
    for (QWidget *w = widget_; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        EventWatch::watch(w, this, [this](QEvent::Type type) { onEvent(type); });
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

void ClipWatch::onEvent(QEvent::Type type)
{
    switch (type) {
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
}
