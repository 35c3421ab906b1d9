// SPDX-License-Identifier: MIT
#pragma once

#include "animationplayer.h"
#include "filedialog.h"
#include "screenmetrics.h"

namespace commands {

// The open-file dialog's filter: one entry, description "|" pattern.
inline constexpr char16_t kGifFilter[] = u"Animated GIF Files(*.gif)|*.gif";

// Lets the user pick a file and shows it. A cancelled dialog (an empty file
// name) ends the command with nothing changed.
void runOpenFileCommand(AnimationPlayer &player, const ScreenMetrics &screen, FileDialog &dialog);

} // namespace commands
