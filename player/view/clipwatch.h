// SPDX-License-Identifier: MIT
#pragma once

#include <QEvent>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

// Whether a widget lies wholly outside one of its ancestors (scrolled out of
// a scroll area's viewport, moved off its parent's area). Watches the widget
// and every ancestor up to its window for moves, resizes and new parents,
// and calls changed when the answer changes. Siblings that cover the widget
// are not considered. Destroy it before what changed uses.
class ClipWatch final {
public:
    ClipWatch(QWidget *widget, std::function<void()> changed);
    ~ClipWatch();
    ClipWatch(const ClipWatch &) = delete;
    ClipWatch &operator=(const ClipWatch &) = delete;

    bool clippedOut() const { return clippedOut_; }

private:
    void onEvent(QEvent::Type type);
    void watchAncestors();
    void unwatchAncestors();
    bool computeClippedOut() const;
    void recheck();

    QWidget *const widget_;
    std::function<void()> changed_;
    std::vector<QPointer<QWidget>> watched_;
    bool clippedOut_ = false;
};
