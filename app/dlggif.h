// SPDX-License-Identifier: MIT
#pragma once

#include "filedialog.h"

#include <QString>

class QFileDialog;
class QWidget;

// The window's open-file dialog: Qt's own widget-based file dialog, the same
// on every desktop, shown modally in Open mode. One object serves every
// click, so it keeps its folder, its last choice and the size the user gave
// it; the first time it opens it is wide enough to show a name of
// kWholeNameChars characters whole.
class DlgGif final : public commands::FileDialog {
public:
    explicit DlgGif(QWidget *parent);
    DlgGif(const DlgGif &) = delete;
    DlgGif &operator=(const DlgGif &) = delete;

    bool setFilter(const QString &filter) override;
    bool showOpen() override;
    std::optional<QString> fileName() const override;

    QFileDialog *dialog() const { return dialog_; }

    // The entry's text as Qt's dialog takes it: the description, with its
    // patterns appended in parentheses unless it ends with them already.
    static QString qtNameFilter(const QString &description, const QString &pattern);

    static constexpr int kWholeNameChars = 40;

private:
    QFileDialog *dialog_; // owned by the parent window
    QString fileName_;
};
