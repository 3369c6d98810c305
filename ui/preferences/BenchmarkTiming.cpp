#include "ui/preferences/BenchmarkTiming.h"

#include "platform/PerformanceCounter.h"

namespace lumora {

bool (*benchmarkCounter)(int64_t& ticks) = &readPerformanceCounter;

float (*benchmarkIterationRate)(int64_t stamp, float frames) = &iterationRate;

float iterationRate(int64_t stamp, float frames) {
    int64_t now = 0;
    int64_t frequency = 0;
    if (!benchmarkCounter(now) || !readPerformanceFrequency(frequency) || frequency <= 0 ||
        now <= stamp) {
        return 0.0f;
    }
    const double ticks = double(now - stamp);
    const int64_t milliseconds = int64_t(ticks * 1000.0 / double(frequency));
    if (milliseconds > 0) return frames / float(milliseconds) * 1000.0f;
    return float(double(frames) * double(frequency) / ticks);
}

}  // namespace lumora
