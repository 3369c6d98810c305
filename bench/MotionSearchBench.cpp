#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/BlockSad.h"
#include "engine/temporal/MotionPyramid.h"

namespace lumora {
namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;

// A smooth random landscape with fine grain, and a second frame showing it
// moved by (5, -3) with its own grain: the search has real work everywhere.
class FramePair {
public:
    FramePair() {
        std::mt19937 random(42);
        const int64_t canvasWidth = kWidth + 64, canvasHeight = kHeight + 64;
        std::vector<float> canvas(static_cast<size_t>(canvasWidth * canvasHeight), 128.0f);
        float amplitude = 50.0f;
        for (int64_t cell = 64; cell >= 4; cell /= 2, amplitude *= 0.6f)
            addOctave(canvas, canvasWidth, canvasHeight, cell, amplitude, random);
        cut(canvas, canvasWidth, 32, 32, current, random);
        cut(canvas, canvasWidth, 32 - 5, 32 + 3, neighbour, random);
    }

    Image current, neighbour;

private:
    static void addOctave(std::vector<float>& canvas, int64_t width, int64_t height, int64_t cell,
                          float amplitude, std::mt19937& random) {
        const int64_t nodesX = width / cell + 2, nodesY = height / cell + 2;
        std::uniform_real_distribution<float> node(-amplitude, amplitude);
        std::vector<float> grid(static_cast<size_t>(nodesX * nodesY));
        for (float& g : grid) g = node(random);
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                const int64_t gx = x / cell, gy = y / cell;
                const float fx = float(x % cell) / cell, fy = float(y % cell) / cell;
                const float* g = &grid[gy * nodesX + gx];
                const float top = g[0] * (1 - fx) + g[1] * fx;
                const float bottom = g[nodesX] * (1 - fx) + g[nodesX + 1] * fx;
                canvas[y * width + x] += top * (1 - fy) + bottom * fy;
            }
    }

    static void cut(const std::vector<float>& canvas, int64_t canvasWidth, int64_t left,
                    int64_t top, Image& frame, std::mt19937& random) {
        frame.create(kWidth, kHeight, stUInt8, true, false, false);
        std::normal_distribution<float> grain(0.0f, 3.0f);
        auto* samples = static_cast<uint8_t*>(frame.planes[0]);
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x) {
                const float v = canvas[(top + y) * canvasWidth + left + x] + grain(random);
                samples[y * kWidth + x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
    }
};

const FramePair& framePair() {
    static const FramePair pair;
    return pair;
}

class BenchPyramid {
public:
    BenchPyramid() : geometry(computeMotionLevels(kWidth, kHeight)) {
        for (int64_t m = 0; m < geometry.levelCount; ++m) {
            levels[m].init(geometry.width[m], geometry.height[m], kMotionMargin, 1);
            storage_[m].assign(static_cast<size_t>(levels[m].allocationSize), 0);
            levels[m].attach(storage_[m].data());
        }
    }

    MotionLevelGeometry geometry;
    PlaneDescriptor levels[kMaxMotionLevels];

private:
    std::vector<uint8_t> storage_[kMaxMotionLevels];
};

int64_t allThreads() {
    const int64_t n = int64_t(std::thread::hardware_concurrency());
    return n < 1 ? 1 : (n > 32 ? 32 : n);
}

// The search of one neighbour over all levels, as one neighbour job runs
// it. range(0): cpuThreadCount (0 = all); range(1): neighbour jobs running
// at once, which divide the extra search threads among them.
void BM_BlockMotionSearch(benchmark::State& state) {
    const int64_t threads = state.range(0) == 0 ? allThreads() : state.range(0);
    const int64_t runningWorkers = state.range(1);
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = threads;

    BenchPyramid current, neighbour;
    fillMotionPyramid(framePair().current, current.levels, current.geometry.levelCount);
    fillMotionPyramid(framePair().neighbour, neighbour.levels, neighbour.geometry.levelCount);
    const MotionLevelGeometry& g = current.geometry;
    std::vector<MotionBlock> blocks[kMaxMotionLevels];
    MotionBlock* arrays[kMaxMotionLevels] = {};
    for (int64_t m = 0; m < g.levelCount; ++m) {
        blocks[m].resize(static_cast<size_t>(g.blockCount(m)));
        arrays[m] = blocks[m].data();
    }
    int64_t measures[kMaxMotionLevels] = {};
    const int64_t coarsest = g.levelCount - 1;

    for (auto _ : state) {
        clearBlockPredictions(arrays[coarsest], g.blockCount(coarsest));
        searchLevels(neighbour.levels, current.levels, arrays, measures, coarsest, 0,
                     &runningWorkers);
        benchmark::DoNotOptimize(measures[0]);
    }

    int64_t exact = 0;
    for (const MotionBlock& b : blocks[0]) exact += b.vx == 5 && b.vy == -3 ? 1 : 0;
    state.counters["threads"] = double(threads);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["found"] = double(exact) / double(blocks[0].size());
    state.counters["measure0"] = double(measures[0]);
    cpuThreadCount = savedThreads;
}
BENCHMARK(BM_BlockMotionSearch)
    ->ArgNames({"threads", "jobs"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({0, 1})
    ->Args({0, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Building one pyramid, as the compensator does for the frame entering the window.
void BM_MotionPyramidFill(benchmark::State& state) {
    BenchPyramid pyramid;
    for (auto _ : state) {
        fillMotionPyramid(framePair().current, pyramid.levels, pyramid.geometry.levelCount);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_MotionPyramidFill)->Unit(benchmark::kMillisecond);

template <uint16_t (*Sad)(const uint8_t*, const uint8_t*, int64_t)>
void BM_BlockSad16(benchmark::State& state) {
    const uint8_t* frame = static_cast<const uint8_t*>(framePair().current.planes[0]);
    const uint8_t* other = static_cast<const uint8_t*>(framePair().neighbour.planes[0]);
    int64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sad(frame + offset, other + offset + 3, kWidth));
        offset = (offset + 17) & 1023;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK_TEMPLATE(BM_BlockSad16, blockSad16);
BENCHMARK_TEMPLATE(BM_BlockSad16, scalar::blockSad16);

// The eight SADs of one step of the descent search. range(0): block size.
template <void (*Sads)(const uint8_t*, const uint8_t*, int64_t, int64_t, int64_t, bool, uint32_t*)>
void BM_BlockSadsAround(benchmark::State& state) {
    const int64_t size = state.range(0);
    const uint8_t* frame = static_cast<const uint8_t*>(framePair().current.planes[0]);
    const uint8_t* other = static_cast<const uint8_t*>(framePair().neighbour.planes[0]);
    int64_t offset = 0;
    uint32_t sads[8];
    for (auto _ : state) {
        Sads(other + 2 * kWidth + 2 + offset, frame + offset, kWidth, size, 1, false, sads);
        benchmark::DoNotOptimize(sads);
        offset = (offset + 17) & 1023;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 8);
}
BENCHMARK_TEMPLATE(BM_BlockSadsAround, blockSadsAround)->ArgName("size")->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_BlockSadsAround, scalar::blockSadsAround)->ArgName("size")->Arg(16)->Arg(32);

}  // namespace
}  // namespace lumora
