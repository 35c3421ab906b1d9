// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessibleWidget>

class Quorvel;

// What assistive technology is told of a Quorvel view: an animation, named
// by the program (accessibleName) or else by its file, and described as
// "frame N of M, playing" or, after a failed load, by its tooltip.
class QuorvelAccessible final : public QAccessibleWidget {
public:
    explicit QuorvelAccessible(QWidget *widget);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

    // Makes QAccessible create one for every Quorvel view; idempotent.
    static void install();

private:
    const Quorvel *view() const;
};
