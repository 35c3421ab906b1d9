#include <quorvel/quorvelclock.h>

PlaybackClock::~PlaybackClock() = default;
