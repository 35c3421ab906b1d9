#include <quorvel/quorvelclock.h>

QuorvelClock::~QuorvelClock() = default;
