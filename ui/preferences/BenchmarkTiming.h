#pragma once

#include <cstdint>

namespace lumora {

// Frames per second of an iteration that began at stamp (startTimer). Whole
// milliseconds as a rule; an iteration too short to last one is timed with
// the performance counter's own resolution. 0 when no time can be measured.
float iterationRate(int64_t stamp, float frames);

// The counter the benchmark takes its stamps and iteration ends from: the
// performance counter, unless a test installs a clock it controls.
extern bool (*benchmarkCounter)(int64_t& ticks);

// What the benchmark times its iterations with: iterationRate, unless a test
// installs a scripted clock.
extern float (*benchmarkIterationRate)(int64_t stamp, float frames);

}  // namespace lumora
