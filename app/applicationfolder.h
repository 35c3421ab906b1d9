// SPDX-License-Identifier: MIT
#pragma once

#include "programfolder.h"

// The folder of the running executable, as Qt reports it.
class ApplicationFolder final : public commands::ProgramFolder {
public:
    std::optional<QString> path() const override;
};
