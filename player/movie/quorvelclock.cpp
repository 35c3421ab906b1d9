// SPDX-License-Identifier: MIT
#include <quorvel/quorvelclock.h>

QuorvelClock::~QuorvelClock() = default;
