// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

namespace commands {

// One entry of an open-file filter: the text shown and the file patterns it
// lists ("*.gif", or several joined by ';').
struct FileFilterEntry {
    QString description;
    QString pattern;
    bool operator==(const FileFilterEntry &) const = default;
};

// Splits "description|pattern|description|pattern..." into its entries. A
// trailing description without a pattern is dropped; empty text gives none.
QList<FileFilterEntry> parseFileFilter(const QString &filter);

} // namespace commands
