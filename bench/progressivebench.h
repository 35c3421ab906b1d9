// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// From the first byte to the first frame shown, for a GIF served over the
// loopback address at a fixed rate: Quorvel's setSource() and QMovie on the
// QNetworkReply. Runs in a widget child process (a QApplication exists);
// prints "figure progressive_ms X" and "figure qmovie_progressive_ms Y"
// (-1 when QMovie showed no frame before the file had all been sent).
namespace ProgressiveBench {
int child(const std::string &path);
}
