// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace commands {

// A modal open-file dialog that keeps its filter and last file name.
class FileDialog {
public:
    virtual ~FileDialog() = default;

    // filter: "description|pattern" pairs joined by '|'.
    virtual bool setFilter(const QString &filter) = 0;
    // Shows the dialog modally in Open mode and returns when it is closed.
    virtual bool showOpen() = 0;
    // The file chosen the last time the dialog was accepted; empty after a
    // cancel or before any choice.
    virtual std::optional<QString> fileName() const = 0;
};

} // namespace commands
