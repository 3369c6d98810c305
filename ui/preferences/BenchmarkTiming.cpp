#include "ui/preferences/BenchmarkTiming.h"

#include "engine/foundation/Timers.h"
#include "platform/PerformanceCounter.h"

namespace lumora {

float (*benchmarkIterationRate)(int64_t stamp, float frames) = &iterationRate;

float iterationRate(int64_t stamp, float frames) {
    const int64_t milliseconds = elapsedMilliseconds(stamp);
    if (milliseconds > 0) return frames / float(milliseconds) * 1000.0f;
    int64_t now = 0;
    int64_t frequency = 0;
    if (!readPerformanceCounter(now) || !readPerformanceFrequency(frequency) || frequency <= 0 ||
        now <= stamp) {
        return 0.0f;
    }
    return float(double(frames) * double(frequency) / double(now - stamp));
}

}  // namespace lumora
