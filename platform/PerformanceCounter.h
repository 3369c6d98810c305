#pragma once

#include <cstdint>

namespace lumora {

// Monotonic high-resolution counter, in ticks of readPerformanceFrequency.
// Returns false when the clock cannot be read.
bool readPerformanceCounter(int64_t& ticks);

// Ticks per second; false when the counter has no frequency.
bool readPerformanceFrequency(int64_t& ticksPerSecond);

}  // namespace lumora
