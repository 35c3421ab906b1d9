// SPDX-License-Identifier: MIT
#pragma once

#include "animationplayer.h"
#include "programfolder.h"
#include "screenmetrics.h"

#include <QString>

namespace commands {

// The example file's name inside the program's folder.
inline constexpr char16_t kExampleFileName[] = u"example.gif";

// Shows the example animation that ships beside the program. The folder is
// looked up when the load step runs; the file is not checked beforehand.
void runExampleCommand(
    AnimationPlayer &player, const ScreenMetrics &screen, const ProgramFolder &folder);

// folder + the platform's separator + "example.gif", with nothing else
// inserted or removed.
QString examplePath(const QString &folder);

} // namespace commands
