// Video filtering of full-HD 8-bit frames through FilterEngine::filterFrame,
// as the host drives it: one engine kept across frames, a window sliding by
// one frame per call over a panning textured clip with noise, adaptive
// re-estimation on, all CPU threads. Reports frames per second, the time per
// frame of each stage (motion compensation, temporal pass, adaptive
// analysis, spatial pass), the CPU time of the whole process per frame (all
// threads: on a busy machine a steadier measure of the work than the wall
// clock) and the peak memory the filtering added to the process, by
// temporal radius, scan type and thread count.
// The analysis figure is an average over the frames. Its regular rhythm is
// every fifth frame, but on this clip it runs on most of them: each analysis
// ends without a measure in any of the three channels against the bench
// profile, which brings the next one forward, and each restart of the slide
// is a scene change.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchProfile.h"
#include "bench/PanningClip.h"
#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "profiles/FrameNoiseAnalysis.h"

namespace lumora {
namespace {

// Frames the window slides over before it starts again from the first.
constexpr int kSlideFrames = 12;

// "VmRSS" or "VmHWM" of this process in bytes.
int64_t processMemory(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long long kilobytes = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            std::sscanf(line + length + 1, "%lld", &kilobytes);
        }
    }
    std::fclose(status);
    return int64_t(kilobytes) * 1024;
}

// Lets VmHWM restart from the current resident size, after the heap has
// given back what earlier runs freed (else their pages, still resident,
// would hide this run's growth).
void resetPeakMemory() {
    malloc_trim(0);
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return;
    std::fputs("5", refs);
    std::fclose(refs);
}

// User plus system seconds of every thread of the process so far.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + 1e-6 * double(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int64_t allThreads() {
    const int64_t n = int64_t(std::thread::hardware_concurrency());
    return n < 1 ? 1 : (n > 32 ? 32 : n);
}

// range(0): temporal radius, range(1): 1 for interlaced (stacked fields),
// range(2): CPU threads (0: one per processor).
void BM_FilterFrame(benchmark::State& state) {
    const int radius = int(state.range(0));
    const bool interlaced = state.range(1) != 0;
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = state.range(2) > 0 ? std::min<int64_t>(state.range(2), 32) : allThreads();

    const std::vector<std::unique_ptr<Image>> clip =
        makePanningClip(kSlideFrames + 2 * radius, interlaced);
    TemporalSettings temporal;
    temporal.temporalRadius = radius;
    temporal.thresholdFactor = 1.0f;
    temporal.interlaced = interlaced ? 1 : 0;
    temporal.adaptiveMode = 5;

    resetPeakMemory();
    const int64_t before = processMemory("VmRSS");
    {
        SlidingWindowFilter filter(clip, kSlideFrames, temporal);
        const FilterEngine& engine = filter.engine();
        FrameStageTimes total;
        // The first frame builds the tables, trees and every pyramid of the window.
        bool ok = filter.filterNext();
        const double cpuStart = processCpuSeconds();
        for (auto _ : state) {
            ok = filter.filterNext() && ok;
            total.motion += engine.stageTimes.motion;
            total.temporal += engine.stageTimes.temporal;
            total.adaptive += engine.stageTimes.adaptive;
            total.spatial += engine.stageTimes.spatial;
        }
        if (!ok) state.SkipWithError("a frame failed");
        const double frames = double(state.iterations());
        state.counters["cpu_ms"] = 1e3 * (processCpuSeconds() - cpuStart) / frames;
        state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
        state.counters["motion_ms"] = 1e3 * total.motion / frames;
        state.counters["temporal_ms"] = 1e3 * total.temporal / frames;
        state.counters["adaptive_ms"] = 1e3 * total.adaptive / frames;
        state.counters["spatial_ms"] = 1e3 * total.spatial / frames;
    }
    state.counters["peak_MB"] = double(processMemory("VmHWM") - before) / (1024.0 * 1024.0);
    state.counters["threads"] = double(cpuThreadCount);
    cpuThreadCount = savedThreads;
}
BENCHMARK(BM_FilterFrame)
    ->ArgNames({"radius", "interlaced", "threads"})
    ->ArgsProduct({{0, 1, 2, 5}, {0, 1}, {0}})
    ->ArgsProduct({{0, 2, 5}, {0}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Thread scaling: every thread count filters the same frames. The window
// jumps back to the start of the clip every kSlideFrames frames, a scene
// change after which the adaptive analysis runs on every frame for a while,
// so the share of analysed frames depends on which frames a run covers: the
// cases above run as many frames as their speed allows, one thread two or
// three from the start, eight threads dozens. Two whole slides make every
// case cover the same ones.
BENCHMARK(BM_FilterFrame)
    ->ArgNames({"radius", "interlaced", "threads"})
    ->ArgsProduct({{0, 2, 5}, {0}, {1, 2, 4, 8}})
    ->Iterations(2 * kSlideFrames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first frame of a clip on a new engine: tables, trees, threads and all
// of the engine's memory are made, and fresh pages are faulted in. The heap
// gives back what the last engine freed before each frame, so that every
// frame starts from fresh memory as a render does. range(0): temporal radius.
void BM_FirstFrame(benchmark::State& state) {
    const int radius = int(state.range(0));
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = allThreads();
    const std::vector<std::unique_ptr<Image>> clip = makePanningClip(1 + 2 * radius, false);
    TemporalSettings temporal;
    temporal.temporalRadius = radius;
    temporal.thresholdFactor = 1.0f;
    temporal.adaptiveMode = 5;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        SlidingWindowFilter filter(clip, 1, temporal);
        ok = filter.filterNext() && ok;
    }
    if (!ok) state.SkipWithError("a frame failed");
    state.counters["threads"] = double(cpuThreadCount);
    cpuThreadCount = savedThreads;
}
BENCHMARK(BM_FirstFrame)
    ->ArgNames({"radius"})
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The adaptive frame analysis alone, as the frame driver runs it on a
// full-HD frame. range(0): 1 to compare with a second frame (as with a
// temporal radius), range(1): CPU threads.
void BM_FrameAnalysis(benchmark::State& state) {
    const bool withSecond = state.range(0) != 0;
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = std::min<int64_t>(state.range(1), 32);
    const std::vector<std::unique_ptr<Image>> clip = makePanningClip(2, false);
    NoiseProfile profile = benchProfile();
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[FilterEngine::kMaxThreads]);
    const Image* second = withSecond ? clip[1].get() : nullptr;
    float m[3];
    bool ok =
        analyzeFrameNoise(engine, *clip[0], amAdaptive, second, &m[0], &m[1], &m[2], stacks.get());
    for (auto _ : state) {
        ok = analyzeFrameNoise(engine, *clip[0], amAdaptive, second, &m[0], &m[1], &m[2],
                               stacks.get()) &&
             ok;
    }
    if (!ok) state.SkipWithError("the analysis failed");
    state.counters["threads"] = double(cpuThreadCount);
    cpuThreadCount = savedThreads;
}
BENCHMARK(BM_FrameAnalysis)
    ->ArgNames({"second", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumora
