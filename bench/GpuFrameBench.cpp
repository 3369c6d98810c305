// Full-HD 8-bit frames through FilterEngine::filterFrame on the CPU threads
// alone and with one GPU slot of the portable CPU runtime (POCL) beside
// them. The runtime computes on the same cores as the CPU threads, so the
// GPU path is no speed-up here: the figures show what the path costs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../tests/gpu/GpuLayerSession.h"
#include "bench/PanningClip.h"
#include "engine/FilterEngine.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/scheduling/GpuWorkCounters.h"

namespace lumora {
namespace {

constexpr int64_t kCpuThreads = 4;

// range(0): 1 with a POCL slot beside the CPU threads; range(1): temporal radius.
void BM_FilterFrameWithPocl(benchmark::State& state) {
    const bool withGpu = state.range(0) != 0;
    const int radius = int(state.range(1));
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = kCpuThreads;
    std::unique_ptr<test::GpuLayerSession> gpu;
    if (withGpu) {
        gpu = std::make_unique<test::GpuLayerSession>(
            test::GpuLayerSession::Options{false, kCpuThreads});
        if (!gpu->ready()) {
            state.SkipWithError(gpu->skipReason().c_str());
            cpuThreadCount = savedThreads;
            return;
        }
    }
    constexpr int kSlide = 6;
    const std::vector<std::unique_ptr<Image>> clip = makePanningClip(kSlide + 2 * radius, false);
    TemporalSettings temporal;
    temporal.temporalRadius = radius;
    temporal.thresholdFactor = 1.0f;
    {
        SlidingWindowFilter filter(clip, kSlide, temporal);
        const FilterEngine& engine = filter.engine();
        bool ok = filter.filterNext();  // tables, trees, pyramids and the GPU context
        resetGpuWorkCounts();
        for (auto _ : state) ok = filter.filterNext() && ok;
        if (!ok) state.SkipWithError("a frame failed");
        if (engine.gpuFailed.load() != 0) state.SkipWithError("the GPU failed");
        const double frames = double(state.iterations());
        state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
        state.counters["gpu_groups"] =
            double(gpuGroupsTaken(jkSpatial) + gpuGroupsTaken(jkTemporal)) / frames;
    }
    gpu.reset();
    cpuThreadCount = savedThreads;
}
BENCHMARK(BM_FilterFrameWithPocl)
    ->ArgNames({"pocl", "radius"})
    ->ArgsProduct({{0, 1}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace lumora
