#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/kernels/AnalysisRowKernels.h"
#include "engine/kernels/LineMeanKernels.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "profiles/BandMeasurementKernels.h"
#include "profiles/BandNoiseMeasurement.h"

namespace lumora {
namespace {

constexpr int64_t kBlockSide = 32;

// Planes of analysis blocks: noise around a mid-grey level.
std::vector<std::vector<float>> noisyBlocks(int count) {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    std::vector<std::vector<float>> blocks(size_t(count),
                                           std::vector<float>(size_t(kBlockSide * kBlockSide)));
    for (auto& block : blocks) {
        for (float& v : block) v = 128.0f + noise(random);
    }
    return blocks;
}

// One plane of an analysis block as the adaptive analysis measures it (two
// levels; direction set 2, or none as for the difference of two frames).
void BM_BandNoiseMeasurement(benchmark::State& state) {
    const int64_t directionSet = state.range(0);
    const std::vector<std::vector<float>> blocks = noisyBlocks(16);
    GrowingMemoryStack stack;
    PlaneStatistics out;
    size_t next = 0;
    for (auto _ : state) {
        measureBandNoise(blocks[next].data(), kBlockSide, kBlockSide, out, 2, directionSet, stack);
        benchmark::DoNotOptimize(out.values[0]);
        next = (next + 1) % blocks.size();
    }
}
BENCHMARK(BM_BandNoiseMeasurement)->ArgName("set")->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);

// The 99 % point of local amplitudes of a 26 x 26 inner region, with and
// without scratch for the values between the probes.
void BM_QuantileByStepping(benchmark::State& state) {
    const bool withScratch = state.range(0) != 0;
    constexpr int64_t n = 26 * 26;
    std::mt19937 random(2);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::vector<float>> sets(16, std::vector<float>(size_t(n)));
    for (auto& set : sets) {
        for (float& v : set) {
            float sum = 0.0f;
            for (int k = 0; k < 9; ++k) sum += noise(random) * noise(random);
            v = std::sqrt(sum / 9.0f);
        }
    }
    std::vector<float> scratch(static_cast<size_t>(n));
    const int64_t target = int64_t(0.99f * float(n));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quantileByStepping(sets[next].data(), n, target,
                                                    withScratch ? scratch.data() : nullptr));
        next = (next + 1) % sets.size();
    }
}
BENCHMARK(BM_QuantileByStepping)->ArgName("scratch")->Arg(0)->Arg(1);

// The running means (n = 4) of the lines of an analysis block's plane side
// by side, as oblique directions run them (direction 0: slope 1/2, 1: the
// diagonal): the dividing scalar reference (path 0), and the SSE2 (1) and
// AVX2 (2) paths with the windows' reciprocals given.
void BM_LineBoxMeans(benchmark::State& state) {
    using Kernel = void (*)(const float*, float*, int64_t, int64_t, const int32_t*, const int32_t*,
                            int64_t, const double*);
    const Kernel kernels[] = {
        [](const float* in, float* out, int64_t lanes, int64_t length, const int32_t* first,
           const int32_t* last, int64_t n,
           const double*) { scalar::lineBoxMeans(in, out, lanes, length, first, last, n); },
        lineBoxMeansOfReciprocalsSse2,
        lineBoxMeansOfReciprocalsAvx2,
    };
    const int path = int(state.range(0));
    const int64_t side = state.range(1);
    const float angles[] = {0.4636476f, 0.7853982f};
    constexpr int64_t n = 4;
    if (path == 2 && detectedSimdLevel() < SimdLevel::avx2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    DirectionalLineFilter filter;
    setupDirectionalLineFilter(filter, side, side, angles[state.range(2)]);
    const int64_t lanes = (filter.lineCount + 3) & ~int64_t(3);
    const int64_t length = filter.lineLength;
    std::vector<int32_t> first(size_t(lanes), 0), last(size_t(lanes), 0);
    std::vector<float> in(size_t((length + n + 1) * lanes), 0.0f);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    for (int64_t l = 0; l < filter.lineCount; ++l) {
        first[size_t(l)] = filter.lineFirst[l];
        last[size_t(l)] = filter.lineLast[l];
        for (int64_t p = first[size_t(l)]; p <= last[size_t(l)]; ++p)
            in[size_t(p * lanes + l)] = noise(random);
    }
    std::vector<double> reciprocals(size_t(length * lanes));
    lineWindowReciprocals(lanes, length, first.data(), last.data(), n, reciprocals.data());
    std::vector<float> out(size_t(length * lanes));
    for (auto _ : state) {
        kernels[path](in.data(), out.data(), lanes, length, first.data(), last.data(), n,
                      reciprocals.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LineBoxMeans)
    ->ArgNames({"path", "side", "direction"})
    ->ArgsProduct({{0, 1, 2}, {16, 32}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The line means along one oblique direction of an analysis block's
// plane (n = 4) around the shrinking of what they do not explain: the
// means and the step one after the other (0), or staying in the lines'
// layout between them (1).
void BM_LineMeansAroundShrinking(benchmark::State& state) {
    const bool together = state.range(0) != 0;
    const float angles[] = {0.4636476f, 0.7853982f, 1.1071488f};
    DirectionalLineFilter filter;
    setupDirectionalLineFilter(filter, kBlockSide, kBlockSide, angles[state.range(1)]);
    const std::vector<float> band = noisyBlocks(1)[0];
    std::vector<float> tmp(band.size()), dst(band.size());
    constexpr int64_t n = 4;
    const float threshold = 6.0f;
    const int64_t size = kBlockSide * kBlockSide;
    const SampleStep step{
        [](const float* a, const float* b, float* d, const SampleRuns& runs, const void* context) {
            rowShrinkDifferenceAboveThresholdOfRuns(
                a, b, d, *static_cast<const float*>(context), runs.offsets, runs.runs, runs.count,
                runs.runStride, runs.indexStep, kBlockSide * kBlockSide);
        },
        &threshold};
    for (auto _ : state) {
        if (together) {
            applyDirectionalLineFilterAroundStep(filter, band.data(), dst.data(), n, step,
                                                 tmp.data());
        } else {
            applyDirectionalLineFilter(filter, band.data(), tmp.data(), n);
            rowShrinkDifferenceAboveThreshold(band.data(), tmp.data(), tmp.data(), threshold, size);
            applyDirectionalLineFilter(filter, tmp.data(), dst.data(), n);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LineMeansAroundShrinking)
    ->ArgNames({"together", "direction"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumora
