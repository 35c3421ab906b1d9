// SPDX-License-Identifier: MIT
#include "view/eventwatch.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Shares one event filter per watched object and passes its events to the handlers registered
// there. watch() creates the filter on first use, and unwatch() retires it with its last handler;
// both find it through one map that takes no lock. The watched object's end retires it too, and a
// filter in the middle of a dispatch is deleted only when its outermost eventFilter() call
// finishes.
std::unordered_map<const QObject *, EventWatch *> &watches()
{
    static std::unordered_map<const QObject *, EventWatch *> all;
    return all;
}

bool watchedType(QEvent::Type type)
{
    switch (type) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        return true;
    default:
        return false;
    }
}

} // namespace

EventWatch::EventWatch(QObject *watched)
    : watched_(watched)
{
    watched->installEventFilter(this);
    // The entry has to go now: a later object at the same address would otherwise find this
    // filter.
    connect(watched, &QObject::destroyed, this, [this] {
        watches().erase(watched_);
        handlers_.clear();
        retire();
    });
}

EventWatch::~EventWatch() = default;

void EventWatch::watch(QObject *watched, const void *watcher, Handler handler)
{
    EventWatch *&watch = watches()[watched];
    if (!watch)
        watch = new EventWatch(watched);
    watch->handlers_[watcher] = std::move(handler);
}

void EventWatch::unwatch(QObject *watched, const void *watcher)
{
    const auto it = watches().find(watched);
    if (it == watches().end())
        return;
    EventWatch *watch = it->second;
    watch->handlers_.erase(watcher);
    if (!watch->handlers_.empty())
        return;
    // Out of the map first, so that a handler calling watch() again during this dispatch gets a
    // new filter, not the retired one.
    watches().erase(it);
    watched->removeEventFilter(watch);
    watch->retire();
}

void EventWatch::retire()
{
    if (dispatching_ > 0)
        retired_ = true;
    else
        delete this;
}

bool EventWatch::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!watchedType(type) || retired_)
        return false;
    // A handler may watch or unwatch anything, this object included, or
    // delete the watched object: each one still watching when its turn comes
    // is called, with a copy of its handler.
    std::vector<const void *> watchers;
    watchers.reserve(handlers_.size());
    for (const auto &[watcher, handler] : handlers_)
        watchers.push_back(watcher);
    // A handler that resizes the watched widget can re-enter here: the count reaches 2, and the
    // inner call, back at 1, leaves the deletion to the outer.
    ++dispatching_;
    for (const void *watcher : watchers) {
        if (retired_)
            break;
        const auto it = handlers_.find(watcher);
        if (it == handlers_.end())
            continue;
        const Handler handler = it->second;
        handler(type);
    }
    --dispatching_;
    if (retired_ && dispatching_ == 0) {
        delete this;
        return false;
    }
    return QObject::eventFilter(watched, event);
}
