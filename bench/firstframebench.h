// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// From loading a local file to the end of the first paint that shows its
// frame 0: the Quorvel widget's LoadFile() (sized to PixelWidth() x
// PixelHeight() as the demo sizes it) against a QLabel showing a QMovie from
// setFileName() and start(). Runs in a widget child process (a QApplication
// exists); prints "figure first_frame_ms X" and "figure
// qmovie_first_frame_ms Y", medians of interleaved runs.
namespace FirstFrameBench {
int child(const std::string &path);
}
