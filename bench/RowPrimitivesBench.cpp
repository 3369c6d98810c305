#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "engine/foundation/SimdDispatch.h"
#include "engine/image/PlaneTranspose.h"
#include "engine/kernels/BandRuleKernels.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/RowPrimitivesScalar.h"
#include "engine/kernels/SeparableBoxMean.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {
namespace {

constexpr int64_t kRowLength = 1920;
constexpr int64_t kFrameLength = 1920 * 1080;

// A 16-byte aligned row of random samples in the working range.
template <class T>
std::unique_ptr<T[], decltype(&std::free)> randomRow(int64_t n, unsigned seed) {
    const size_t bytes = (static_cast<size_t>(n) * sizeof(T) + 15) / 16 * 16;
    std::unique_ptr<T[], decltype(&std::free)> row(static_cast<T*>(std::aligned_alloc(16, bytes)),
                                                   &std::free);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 255.0f);
    for (int64_t i = 0; i < n; ++i) row[i] = static_cast<T>(uniform(random));
    return row;
}

void setBytes(benchmark::State& state, int64_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytesPerIteration);
}

// Element-wise members: bytes read and written per iteration.
template <void (*Member)(const float*, const float*, float*, int64_t)>
void binaryMember(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto a = randomRow<float>(n, 1), b = randomRow<float>(n, 2), d = randomRow<float>(n, 3);
    for (auto _ : state) {
        Member(a.get(), b.get(), d.get(), n);
        benchmark::ClobberMemory();
    }
    setBytes(state, 3 * n * 4);
}

template <void (*Member)(const float*, float*, int64_t)>
void unaryMember(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto a = randomRow<float>(n, 1), d = randomRow<float>(n, 3);
    for (auto _ : state) {
        Member(a.get(), d.get(), n);
        benchmark::ClobberMemory();
    }
    setBytes(state, 2 * n * 4);
}

void affine(const float* a, float* d, int64_t n) {
    rowAffine(a, d, 0.5f, 3.0f, n);
}
void shrink(const float* a, const float* b, float* d, int64_t n) {
    rowShrinkAboveThreshold(a, b, d, 2.0f, n);
}
void scalarShrink(const float* a, const float* b, float* d, int64_t n) {
    scalar::rowShrinkAboveThreshold(a, b, d, 2.0f, n);
}

void floatToBytesRow(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto a = randomRow<float>(n, 1);
    auto d = randomRow<uint8_t>(n, 2);
    for (auto _ : state) {
        floatToBytes(a.get(), d.get(), n);
        benchmark::ClobberMemory();
    }
    setBytes(state, n * 5);
}

void floatToBytesDitheredRow(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto a = randomRow<float>(n, 1);
    auto dither = randomRow<float>(256, 4);
    auto d = randomRow<uint8_t>(n, 2);
    for (auto _ : state) {
        floatToBytesDithered(a.get(), dither.get(), 136, d.get(), n);
        benchmark::ClobberMemory();
    }
    setBytes(state, n * 5);
}

void bytesToFloatRow(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto a = randomRow<uint8_t>(n, 1);
    auto d = randomRow<float>(n, 2);
    for (auto _ : state) {
        bytesToFloat(a.get(), d.get(), n);
        benchmark::ClobberMemory();
    }
    setBytes(state, n * 5);
}

void rowMeanRow(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto a = randomRow<float>(n, 1);
    float mean = 0.0f;
    for (auto _ : state) {
        rowMean(a.get(), &mean, n);
        benchmark::DoNotOptimize(mean);
    }
    setBytes(state, n * 4);
}

// Box sums over a plane of range(0) x range(1) samples, radius range(2).
void boxSumRowsPlane(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1), r = state.range(2);
    auto src = randomRow<float>(width * height, 1), dst = randomRow<float>(width * height, 2);
    for (auto _ : state) {
        for (int64_t y = 0; y + 3 <= height; y += 3) {
            const float* in = src.get() + y * width;
            float* out = dst.get() + y * width;
            boxSumRows3(in, out, r, width, 1.0f / (2 * r + 1), in + width, out + width);
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, 2 * width * (height - height % 3) * 4);
}

void boxSumColumnsPlane(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1), r = state.range(2);
    auto src = randomRow<float>(width * height, 1), dst = randomRow<float>(width * height, 2);
    const int64_t planeSize = width * height;
    for (auto _ : state) {
        for (int64_t x = 0; x + 8 <= width; x += 8) {
            boxSumColumns8(src.get() + x, dst.get() + x, dst.get() + x + planeSize, r * width,
                           width, planeSize, 1.0f / (2 * r + 1));
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, 2 * (width - width % 8) * height * 4);
}

// A (2 range(2) + 1)-square box mean of a range(0) x range(1) plane (square
// for range(1) 0): rows
// into a whole plane and columns from it (range(3) 0), or through a ring of
// rows (range(3) 1).
void boxMeanOfPlane(benchmark::State& state) {
    const int64_t width = state.range(0), n = state.range(2);
    const int64_t height = state.range(1) > 0 ? state.range(1) : width;
    auto src = randomRow<float>(width * height, 1), dst = randomRow<float>(width * height, 2);
    auto tmp = randomRow<float>(width * height, 3);
    auto rows = std::make_unique<DirectionalLineFilter>();
    auto columns = std::make_unique<DirectionalLineFilter>();
    setupDirectionalLineFilter(*rows, width, height, 0.0f);
    setupDirectionalLineFilter(*columns, width, height, 1.5707964f);
    for (auto _ : state) {
        if (state.range(3)) {
            separableBoxMean(src.get(), dst.get(), tmp.get(), width, height, n);
        } else {
            applyDirectionalLineFilter(*rows, src.get(), tmp.get(), n);
            applyDirectionalLineFilter(*columns, tmp.get(), dst.get(), n);
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, 2 * width * height * 4);
}

// A 3 x 3 box mean of a padded spatial tile and an oblique mean, as the
// multiscale filter runs them.
void directionalMeanTile(benchmark::State& state) {
    const int64_t side = 160;
    const float angle = static_cast<float>(state.range(0)) / 1000.0f;
    auto filter = std::make_unique<DirectionalLineFilter>();
    setupDirectionalLineFilter(*filter, side, side, angle);
    auto src = randomRow<float>(side * side, 1), dst = randomRow<float>(side * side, 2);
    for (auto _ : state) {
        applyDirectionalLineFilter(*filter, src.get(), dst.get(), state.range(1));
        benchmark::ClobberMemory();
    }
    setBytes(state, 2 * side * side * 4);
}

// An oblique mean over a square plane as the band rules run it: side
// range(0), angle range(1) of kObliqueAngles, half-length range(2).
constexpr float kObliqueAngles[] = {
    0.4636476f,  // atan(1/2): shallow lines
    0.7853982f,  // the diagonal
    1.1071488f,  // atan(2): steep lines
    2.6779451f,  // pi - atan(1/2): shallow lines, mirrored
    2.0344439f,  // pi/2 + atan(1/2): steep lines, mirrored
};

void obliqueMeanPlane(benchmark::State& state) {
    const int64_t side = state.range(0);
    auto filter = std::make_unique<DirectionalLineFilter>();
    setupDirectionalLineFilter(*filter, side, side, kObliqueAngles[state.range(1)]);
    auto src = randomRow<float>(side * side, 1), dst = randomRow<float>(side * side, 2);
    for (auto _ : state) {
        applyDirectionalLineFilter(*filter, src.get(), dst.get(), state.range(2));
        benchmark::ClobberMemory();
    }
    setBytes(state, 2 * side * side * 4);
}

// A plane of range(0) x range(1) samples turned across its diagonal, as
// shallow oblique lines do twice.
void transposePlaneOnce(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    auto src = randomRow<float>(width * height, 1), dst = randomRow<float>(width * height, 2);
    for (auto _ : state) {
        transposePlane(src.get(), width, height, dst.get());
        benchmark::ClobberMemory();
    }
    setBytes(state, 2 * width * height * 4);
}

BENCHMARK(binaryMember<rowMultiply>)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(binaryMember<rowAdd>)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(binaryMember<shrink>)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(binaryMember<scalarShrink>)->Arg(kRowLength);
BENCHMARK(unaryMember<affine>)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(unaryMember<rowSqrtAbs>)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(unaryMember<scalar::rowSqrtAbs>)->Arg(kRowLength);
BENCHMARK(unaryMember<rowSquare>)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(floatToBytesRow)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(floatToBytesDitheredRow)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(bytesToFloatRow)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(rowMeanRow)->Arg(kRowLength)->Arg(kFrameLength);
BENCHMARK(boxSumRowsPlane)->Args({160, 160, 1})->Args({160, 160, 4})->Args({1920, 1080, 8});
BENCHMARK(boxSumColumnsPlane)->Args({160, 160, 1})->Args({160, 160, 4})->Args({1920, 1080, 8});
BENCHMARK(boxMeanOfPlane)
    ->ArgsProduct({{160, 288}, {160, 288}, {1, 4}, {0, 1}})
    ->ArgsProduct({{16, 32, 56, 104}, {0}, {1, 4}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {1}, {0, 1}});
BENCHMARK(directionalMeanTile)->Args({0, 1})->Args({1571, 1})->Args({400, 3});
BENCHMARK(obliqueMeanPlane)
    ->ArgsProduct({{160}, {0, 1, 2, 3, 4}, {1, 3, 4}})
    ->ArgsProduct({{80, 256}, {0, 2}, {3}})
    ->ArgsProduct({{16, 32}, {0, 2}, {1, 4}});
BENCHMARK(transposePlaneOnce)->Args({64, 64})->Args({160, 160})->Args({256, 256})->Args({248, 256});

// A pyramid level of range(0) x range(1) samples doubled, as the channel
// filter and the noise maps bring their levels up.
void expandLevelPlane(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1);
    auto src = randomRow<float>(width * height, 1), dst = randomRow<float>(4 * width * height, 2);
    for (auto _ : state) {
        expandLevel2x(src.get(), dst.get(), width, height, 0, 0);
        benchmark::ClobberMemory();
    }
    setBytes(state, 5 * width * height * 4);
}

// The choice among 8 directions over a window of range(0) samples with the
// coarser band's choice merged: range(1) 1 for the fused pass, 0 for the
// sequence of row primitives it stands for, on SIMD level range(2) (at most
// the processor's).
void directionChoice(benchmark::State& state) {
    constexpr int64_t kDirections = 8;
    const int64_t n = state.range(0);
    auto strengths = randomRow<float>(kDirections * n, 1);
    auto responses = randomRow<float>(kDirections * n, 2);
    auto clipped = randomRow<float>(n, 3), confidence = randomRow<float>(n, 4);
    auto max = randomRow<float>(n, 5), residual = randomRow<float>(n, 6);
    auto noise = randomRow<float>(n, 7);
    auto choice = randomRow<uint8_t>(n, 8), index = randomRow<uint8_t>(n, 9);
    for (int64_t i = 0; i < kDirections * n; ++i) strengths[i] *= 1.0f / 128.0f;
    for (int64_t i = 0; i < n; ++i) confidence[i] *= 1.0f / 255.0f;
    for (int64_t i = 0; i < n; ++i) choice[i] = uint8_t(choice[i] % kDirections);
    const DirectionChoice c{
        strengths.get(),  responses.get(), n,    kDirections, clipped.get(), {-1.5f, 2.5f},
        confidence.get(), choice.get(),    true, index.get(), max.get(),     residual.get(),
        nullptr,          noise.get()};
    const SimdLevel saved = activeSimdLevel();
    setActiveSimdLevel(SimdLevel(state.range(2)));
    for (auto _ : state) {
        if (state.range(1) != 0) {
            chooseDirections(c, n);
        } else {
            chooseDirectionsSequence(c, n);
        }
        benchmark::ClobberMemory();
    }
    setActiveSimdLevel(saved);
    setBytes(state, (2 * kDirections + 6) * n * 4);
}

BENCHMARK(expandLevelPlane)->Args({64, 64})->Args({80, 80})->Args({960, 540});
BENCHMARK(directionChoice)
    ->ArgNames({"n", "fused", "level"})
    ->ArgsProduct({{104 * 104}, {0, 1}, {2, 3}});

}  // namespace
}  // namespace lumora
