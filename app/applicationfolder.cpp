// SPDX-License-Identifier: MIT
#include "applicationfolder.h"

#include <QCoreApplication>

std::optional<QString> ApplicationFolder::path() const
{
    QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}
