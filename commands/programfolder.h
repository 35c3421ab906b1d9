// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace commands {

// Where the running program's executable lies, without a trailing separator.
class ProgramFolder {
public:
    virtual ~ProgramFolder() = default;

    virtual std::optional<QString> path() const = 0;
};

} // namespace commands
