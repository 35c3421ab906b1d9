#include "playbackclock.h"

PlaybackClock::~PlaybackClock() = default;
