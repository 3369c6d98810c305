// Spatial filtering of full-HD frames as the frame driver runs it: one engine,
// its spatial tile tree and 32 memory stacks kept across frames, default
// settings of colour model 1. Reports megapixels per second by thread count
// and sample type, and the tracked-allocator calls per tile after the first
// frame (the memory stacks keep their blocks, so the tile loop should make
// none).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/BenchProfile.h"
#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Malloc.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/scheduling/ImageFilterJobs.h"
#include "engine/scheduling/TileTree.h"
#include "engine/spatial/SpatialStage.h"

namespace lumora {
namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;

// Every tracked allocation passes through the host allocator once one is
// installed: counting there counts the heap traffic of the engine.
std::atomic<int64_t> trackedAllocations{0};

void* countingAllocate(uint64_t bytes) {
    trackedAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(bytes);
}

void countingFree(void* block) {
    std::free(block);
}

// A textured frame with noise, the same for every sample type.
void makeFrame(Image& frame, SampleType type) {
    frame.create(kWidth, kHeight, type, false, false, false);
    uint32_t seed = 1;
    for (int p = 0; p < 3; ++p) {
        for (int64_t i = 0; i < kWidth * kHeight; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int64_t x = i % kWidth, y = i / kWidth;
            const float value = float(((x / 64 + y / 64) % 2) * 100 + 60) + float(seed >> 28);
            switch (type) {
                case stUInt8:
                    static_cast<uint8_t*>(frame.planes[p])[i] = uint8_t(value);
                    break;
                case stUInt16:
                    static_cast<uint16_t*>(frame.planes[p])[i] = uint16_t(value * 257.0f);
                    break;
                case stFloat:
                    static_cast<float*>(frame.planes[p])[i] = value;
                    break;
            }
        }
    }
}

int64_t allThreads() {
    const int64_t n = int64_t(std::thread::hardware_concurrency());
    return n < 1 ? 1 : (n > 32 ? 32 : n);
}

// range(0): threads (0 = all), range(1): sample type.
void BM_SpatialFilterFrame(benchmark::State& state) {
    setHostAllocator(countingAllocate, countingFree);
    const int64_t threads = state.range(0) == 0 ? allThreads() : state.range(0);
    const SampleType type = SampleType(state.range(1));
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = threads;

    NoiseProfile profile = benchProfile();
    const FilterSettings settings = defaultFilterSettings[cmLumaRec601];
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    engine.setBaseParameters(&baseFilterParameters);
    engine.setFilterSettings(&settings);
    engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
    engine.deriveParameters(0.0f);

    Image source, destination;
    makeFrame(source, type);
    destination.create(kWidth, kHeight, type, false, false, false);
    DynamicTileTree tree;
    tree.configure(kWidth, kHeight, kSpatialTileSize, kSpatialTileSize, spatialTileBorder(settings),
                   0, 0, kWidth, kHeight, false);
    const auto stacks = std::make_unique<GrowingMemoryStack[]>(FilterEngine::kMaxThreads);
    SpatialPassArguments arguments;
    arguments.source = &source;
    arguments.destination = &destination;

    // The first frame fills the stacks' caches.
    bool ok = runSpatialPass(engine, arguments, tree, stacks.get());
    const int64_t before = trackedAllocations.load();
    for (auto _ : state) {
        ok = runSpatialPass(engine, arguments, tree, stacks.get()) && ok;
        benchmark::ClobberMemory();
    }
    const int64_t allocations = trackedAllocations.load() - before;
    if (!ok) state.SkipWithError("a pass failed");

    const double frames = double(state.iterations());
    state.counters["threads"] = double(threads);
    state.counters["MP/s"] =
        benchmark::Counter(frames * double(kWidth * kHeight) * 1e-6, benchmark::Counter::kIsRate);
    state.counters["allocs/tile"] = double(allocations) / (frames * double(tree.leafLevel().count));
    cpuThreadCount = savedThreads;
}
BENCHMARK(BM_SpatialFilterFrame)
    ->ArgNames({"threads", "type"})
    ->ArgsProduct({{1, 2, 4, 0}, {stUInt8, stUInt16, stFloat}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumora
