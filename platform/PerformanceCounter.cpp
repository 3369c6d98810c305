/*
 * Reads the monotonic clock as one nanosecond count, so the frequency is a constant.
 */
#include "platform/PerformanceCounter.h"

#include <time.h>

namespace lumora {

namespace {
constexpr int64_t kNanosecondsPerSecond = 1000000000;
}

bool readPerformanceCounter(int64_t& ticks) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    // For example, 2 s and 5 ns give 2000000005 ticks.
    ticks = static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
    return true;
}

bool readPerformanceFrequency(int64_t& ticksPerSecond) {
    ticksPerSecond = kNanosecondsPerSecond;
    return true;
}

}  // namespace lumora
