#include "engine/foundation/Timers.h"

#include "platform/PerformanceCounter.h"

namespace lumora {

bool startTimer(int64_t& stamp) {
    stamp = 0;
    return readPerformanceCounter(stamp);
}

int64_t readTimer(int64_t& stamp) {
    startTimer(stamp);
    return stamp;
}

int64_t elapsedMilliseconds(int64_t stamp) {
    int64_t frequency = 0;
    if (!readPerformanceFrequency(frequency) || frequency == 0) return 0;
    int64_t now = 0;
    readPerformanceCounter(now);
    const double elapsed = static_cast<double>(static_cast<uint64_t>(now)) -
                           static_cast<double>(static_cast<uint64_t>(stamp));
    return static_cast<int64_t>(elapsed * 1000.0 /
                                static_cast<double>(static_cast<uint64_t>(frequency)));
}

}  // namespace lumora
