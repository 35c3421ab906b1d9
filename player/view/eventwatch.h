// SPDX-License-Identifier: MIT
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

// One event filter on a watched object for all its watchers: the views of a
// window share their ancestors and their window, and Qt calls every filter
// of an object for each of its events (paints and update requests
// included), so a filter per view made each event cost as many calls as
// there are views. Only moves, resizes, new parents, window state changes
// and exposures reach the handlers. GUI thread only.
class EventWatch final : public QObject {
public:
    using Handler = std::function<void(QEvent::Type)>;

    // Calls handler for those events of watched until unwatch(watched,
    // watcher) or the end of watched; a second call for the same pair
    // replaces the handler.
    static void watch(QObject *watched, const void *watcher, Handler handler);
    static void unwatch(QObject *watched, const void *watcher);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit EventWatch(QObject *watched);
    ~EventWatch() override;
    // Deletes this now, or after the handlers being called return.
    void retire();

    QObject *const watched_;
    std::map<const void *, Handler> handlers_;
    int dispatching_ = 0;
    bool retired_ = false;
};
