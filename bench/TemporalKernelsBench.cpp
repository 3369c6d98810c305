#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/foundation/SimdDispatch.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/ModelDifference.h"
#include "engine/temporal/OverlappedBlockCompensation.h"
#include "engine/temporal/TemporalAccumulation.h"

namespace lumora {
namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int64_t kTile = 112;  // a padded temporal tile
constexpr int64_t kStep = 96;   // its core
constexpr int kNeighbours = 10;

std::vector<uint8_t> randomBytes(int64_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

// Runs body on the SIMD path state.range(1) names (0 scalar, 1 SSE2, 2 AVX2)
// or skips when the processor lacks it.
template <class Body>
void onSimdPath(benchmark::State& state, Body body) {
    const SimdLevel saved = activeSimdLevel();
    if (setActiveSimdLevel(SimdLevel(state.range(1))) != SimdLevel(state.range(1))) {
        setActiveSimdLevel(saved);
        state.SkipWithError("the processor lacks this path");
        return;
    }
    body();
    setActiveSimdLevel(saved);
}

// The neighbour differences of the temporal pass: every tile of a 1080p
// 8-bit frame against ten neighbours, frames too large for the caches as in
// a radius-5 frame. range(0): 0 the convert / model / subtract chain,
// 1 the fused pass.
void BM_NeighbourDifference(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> frames;
    for (int j = 0; j < kNeighbours; ++j) frames.push_back(randomBytes(3 * kWidth * kHeight, j));
    std::vector<float> model(3 * kTile * kTile, 100.0f), difference(3 * kTile * kTile);
    const float* const m[3] = {model.data(), model.data() + kTile * kTile,
                               model.data() + 2 * kTile * kTile};
    float* const d[3] = {difference.data(), difference.data() + kTile * kTile,
                         difference.data() + 2 * kTile * kTile};
    const bool fused = state.range(0) != 0;
    onSimdPath(state, [&] {
        for (auto _ : state) {
            for (int64_t y = 0; y + kTile <= kHeight; y += kStep) {
                for (int64_t x = 0; x + kTile <= kWidth; x += kStep) {
                    for (const auto& frame : frames) {
                        const uint8_t* origin = frame.data() + y * kWidth + x;
                        const void* const planes[3] = {origin, origin + kWidth * kHeight,
                                                       origin + 2 * kWidth * kHeight};
                        if (fused) {
                            subtractModelSamples(planes, stUInt8, kWidth, 1, m, d, kTile, kTile);
                        } else {
                            scalar::subtractModelSamples(planes, stUInt8, kWidth, 1, m, d, kTile,
                                                         kTile);
                        }
                    }
                }
            }
            benchmark::ClobberMemory();
        }
    });
}
BENCHMARK(BM_NeighbourDifference)
    ->ArgNames({"fused", "simd"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

// One neighbour's weighted byte accumulation over a 96 x 96 core, three
// planes. range(0): 0 the quantise / accumulate / add steps, 1 the fused pass.
void BM_ByteAccumulation(benchmark::State& state) {
    std::vector<float> weight(kTile * kTile);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& w : weight) w = unit(random);
    const std::vector<uint8_t> frame = randomBytes(3 * kTile * kTile, 4);
    std::vector<int16_t> acc(3 * kStep * kStep);
    std::vector<uint8_t> sums(kStep * kStep), quantised(kStep * kStep);
    const uint8_t* const samples[3] = {frame.data(), frame.data() + kTile * kTile,
                                       frame.data() + 2 * kTile * kTile};
    int16_t* const accumulators[3] = {acc.data(), acc.data() + kStep * kStep,
                                      acc.data() + 2 * kStep * kStep};
    const bool fused = state.range(0) != 0;
    onSimdPath(state, [&] {
        for (auto _ : state) {
            if (fused) {
                accumulateWeightedBytes(samples, 3, kTile, weight.data(), kTile, accumulators,
                                        sums.data(), quantised.data(), kStep, kStep);
            } else {
                quantiseWeights(weight.data(), kTile, quantised.data(), kStep, kStep);
                for (int p = 0; p < 3; ++p) {
                    accumulateByteSamples(samples[p], kTile, quantised.data(), accumulators[p],
                                          kStep, kStep);
                }
                addBytes(sums.data(), quantised.data(), sums.data(), kStep * kStep);
            }
            benchmark::ClobberMemory();
        }
    });
}
BENCHMARK(BM_ByteAccumulation)->ArgNames({"fused", "simd"})->ArgsProduct({{0, 1}, {1, 2}});

// Overlapped-block compensation of 1080p planes with the vectors of a slow
// pan; range(0) the sample type, range(1) the SIMD path.
void BM_CompensatePlane(benchmark::State& state) {
    const SampleType type = SampleType(state.range(0));
    const int64_t blocksX = kWidth / 16, blocksY = (kHeight + 15) / 16;
    std::vector<MotionBlock> blocks(size_t(blocksX * blocksY));
    for (int64_t i = 0; i < blocksY; ++i) {
        for (int64_t j = 0; j < blocksX; ++j) {
            MotionBlock& b = blocks[size_t(i * blocksX + j)];
            b.x = int32_t(j * 16);
            b.y = int32_t(std::min(i * 16, kHeight - 16));
            b.vx = 3;
            b.vy = -2;
        }
    }
    // Planes enough to fill 64 MB, as the neighbours of a radius-5 frame do:
    // every plane is read from memory, not from the caches.
    const int64_t samples = kWidth * kHeight;
    const int64_t planeBytes = samples * bytesPerSampleTable[type];
    const int64_t planeCount = (int64_t(64) << 20) / planeBytes;
    std::vector<std::vector<uint8_t>> planes, outputs;
    for (int64_t k = 0; k < planeCount; ++k) {
        planes.push_back(randomBytes(planeBytes, unsigned(k)));
        if (type == stFloat) {
            const std::vector<uint8_t> levels = randomBytes(samples, unsigned(k));
            float* values = reinterpret_cast<float*>(planes.back().data());
            for (int64_t i = 0; i < samples; ++i) values[i] = float(levels[size_t(i)]);
        }
        outputs.emplace_back(size_t(planeBytes));
    }
    std::vector<uint64_t> ring(size_t(compensationRingBytes(kWidth, type) / 8 + 1));
    std::vector<uint64_t> ringRows(size_t(compensationRowTableBytes(kHeight) / 8));
    WeightSumReciprocal reciprocal;
    reciprocal.build(kWidth, kHeight, type);
    onSimdPath(state, [&] {
        for (auto _ : state) {
            for (int64_t k = 0; k < planeCount; ++k) {
                compensatePlane(planes[size_t(k)].data(), outputs[size_t(k)].data(), kWidth,
                                kHeight, type, blocks.data(), blocksX, blocksY, ring.data(),
                                reinterpret_cast<void**>(ringRows.data()), reciprocal.rows());
            }
            benchmark::ClobberMemory();
        }
    });
}
BENCHMARK(BM_CompensatePlane)
    ->ArgNames({"type", "simd"})
    ->ArgsProduct({{stUInt8, stUInt16, stFloat}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
