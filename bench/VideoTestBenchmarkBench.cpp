// The preferences' video test benchmark driven by Google Benchmark: the
// same generated frames, profile, settings and iteration as
// `lumora-host benchmark`, so the two rates can be set side by side. The
// tool reports the fastest of four timed iterations, this the mean.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "engine/foundation/ProcessorDetection.h"
#include "ui/preferences/LMBenchmark.h"

namespace lumora {
namespace {

uint64_t allThreads() {
    const uint64_t n = std::thread::hardware_concurrency();
    return std::clamp<uint64_t>(n, 1, 32);
}

// range(0): temporal radius, range(1): 1 for interlaced frames.
void BM_VideoTestBenchmarkIteration(benchmark::State& state) {
    const int64_t savedThreads = cpuThreadCount;
    LMBenchmark test(cmLumaRec601, allThreads());
    test.setFrameSize(1920, 1080);
    test.setTemporalRadius(uint64_t(state.range(0)));
    test.setInterlaced(state.range(1) != 0);
    test.prepare(nullptr);  // raises the priority as a run does
    cpuThreadCount = int64_t(allThreads());
    test.runIteration();  // the untimed warm-up
    for (auto _ : state) test.runIteration();
    test.cleanup();
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = double(cpuThreadCount);
    cpuThreadCount = savedThreads;
}
BENCHMARK(BM_VideoTestBenchmarkIteration)
    ->ArgNames({"radius", "interlaced"})
    ->ArgsProduct({{0, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumora
