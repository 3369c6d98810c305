#pragma once

#include <atomic>
#include <cstdint>

namespace lumora {

// Live number of CPU threads per engine pass, 1..32 (initially 1). Atomic:
// the options and the benchmark change it while motion threads read it;
// readers load it once per decision.
extern std::atomic<int64_t> cpuThreadCount;

// Processor cores found at start-up, not clamped (initially 1).
extern int64_t processorCoreCount;

// Sets both values from the machine's physical cores (the logical processors
// when the topology is unknown). Called once at start-up.
void detectProcessorCores();

}  // namespace lumora
