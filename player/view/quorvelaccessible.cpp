// SPDX-License-Identifier: MIT
#include "view/quorvelaccessible.h"

#include "view/quorvel_p.h"
#include <quorvel/quorvel.h>

namespace {

QAccessibleInterface *makeInterface(const QString &className, QObject *object)
{
    // QAccessible asks again with each base class name in turn, so an exact match here also serves
    // subclasses of Quorvel.
    if (className == QLatin1String("Quorvel") && object && object->isWidgetType())
        return new QuorvelAccessible(static_cast<QWidget *>(object));
    // Null lets QAccessible go on to other factories.
    return nullptr;
}

} // namespace

QuorvelAccessible::QuorvelAccessible(QWidget *widget)
    : QAccessibleWidget(widget, QAccessible::Animation)
{
}

const Quorvel *QuorvelAccessible::view() const
{
    // The cast relies on makeInterface having matched the class name before constructing this
    // object.
    return static_cast<const Quorvel *>(widget());
}

QString QuorvelAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name:
        return view()->d->accessibleName();
    case QAccessible::Description:
        // A description set on the widget wins; the view's own state text is only the fallback.
        if (!view()->accessibleDescription().isEmpty())
            return view()->accessibleDescription();
        return view()->d->description;
    default:
        return QAccessibleWidget::text(kind);
    }
}

QAccessible::State QuorvelAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.animated = view()->isPlaying();
    return state;
}

void QuorvelAccessible::install()
{
    // The static's initialiser runs once, so repeated calls register the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
