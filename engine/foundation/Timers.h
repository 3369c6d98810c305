#pragma once

#include <cstdint>

namespace lumora {

// A stamp is one performance-counter value.

// stamp := the current counter (0 when it cannot be read); false on failure.
bool startTimer(int64_t& stamp);

// As startTimer, returning the stamp.
int64_t readTimer(int64_t& stamp);

// Whole milliseconds since the stamp; 0 when the counter has no frequency.
int64_t elapsedMilliseconds(int64_t stamp);

}  // namespace lumora
