// Full-HD 8-bit frames through FilterEngine::filterFrame on the CPU threads
// alone and with one GPU slot of the portable CPU runtime (POCL) beside
// them. The runtime computes on the same cores as the CPU threads, so the
// GPU path is no speed-up here: the figures show what the path costs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../tests/gpu/GpuLayerSession.h"
#include "bench/BenchProfile.h"
#include "engine/FilterEngine.h"
#include "engine/GpuWorkCounters.h"
#include "engine/Image.h"
#include "engine/ProcessorDetection.h"

namespace lumora {
namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int64_t kCpuThreads = 4;

// A textured picture panning two pixels per frame, with noise.
std::vector<std::unique_ptr<Image>> makePanningClip(int count) {
    std::vector<std::unique_ptr<Image>> clip;
    uint32_t seed = 7;
    for (int t = 0; t < count; ++t) {
        auto frame = std::make_unique<Image>();
        frame->create(kWidth, kHeight, stUInt8, false, false, false);
        for (int p = 0; p < 3; ++p) {
            auto* samples = static_cast<uint8_t*>(frame->planes[p]);
            for (int64_t y = 0; y < kHeight; ++y) {
                for (int64_t x = 0; x < kWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const int64_t u = x + 2 * t;
                    const int cell = int(((u >> 5) * 7 + (y >> 5) * 13 + p) & 3);
                    const int v = 50 + 40 * cell + int((u * 3 + y * 5) & 31) + int(seed >> 28) - 8;
                    samples[y * kWidth + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            }
        }
        frame->computeContentHash();
        clip.push_back(std::move(frame));
    }
    return clip;
}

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
    const std::vector<std::unique_ptr<Image>> clip = makePanningClip(kSlide + 2 * radius);
    NoiseProfile profile = benchProfile();
    const FilterSettings settings = defaultFilterSettings[cmLumaRec601];
    TemporalSettings temporal;
    temporal.temporalRadius = radius;
    temporal.thresholdFactor = 1.0f;
    {
        FilterEngine engine;
        engine.setNoiseProfile(&profile);
        engine.setBaseParameters(&baseFilterParameters);
        engine.setFilterSettings(&settings);
        engine.setTemporalSettings(&temporal);
        Image output;
        int64_t frame = 0;
        const auto filterNext = [&] {
            const int64_t first = frame++ % kSlide;
            std::vector<const Image*> window;
            for (int k = 0; k <= 2 * radius; ++k) window.push_back(clip[size_t(first + k)].get());
            return engine.filterFrame(window.data(), output);
        };
        bool ok = filterNext();  // tables, trees, pyramids and the GPU context
        resetGpuWorkCounts();
        for (auto _ : state) ok = filterNext() && ok;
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
