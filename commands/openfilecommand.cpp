// SPDX-License-Identifier: MIT
#include "openfilecommand.h"

#include "showanimation.h"
#include "steprunner.h"

namespace commands {

void runOpenFileCommand(AnimationPlayer &player, const ScreenMetrics &screen, FileDialog &dialog)
{
    StepRunner steps;
    steps.run([&] { return dialog.setFilter(QString::fromUtf16(kGifFilter)); });
    steps.run([&] { return dialog.showOpen(); });
    steps.run([&] {
        // Only a name read and found empty ends the command; a failed read
        // goes on to the show, whose own read then decides.
        const std::optional<QString> name = dialog.fileName();
        if (!name)
            return false;
        if (name->isEmpty())
            steps.endCommand();
        return true;
    });
    steps.run([&] {
        ShowAnimation(player, screen, [&] { return dialog.fileName(); });
        return true;
    });
}

} // namespace commands
