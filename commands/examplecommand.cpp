// SPDX-License-Identifier: MIT
#include "examplecommand.h"

#include "showanimation.h"
#include "steprunner.h"

#include <QDir>

namespace commands {

QString examplePath(const QString &folder)
{
    return folder + QDir::separator() + QString::fromUtf16(kExampleFileName);
}

void runExampleCommand(
    AnimationPlayer &player, const ScreenMetrics &screen, const ProgramFolder &folder)
{
    StepRunner steps;
    steps.run([&] {
        ShowAnimation(player, screen, [&]() -> std::optional<QString> {
            const std::optional<QString> path = folder.path();
            if (!path)
                return std::nullopt;
            return examplePath(*path);
        });
        return true;
    });
}

} // namespace commands
