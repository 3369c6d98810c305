#include "profiles/BlockStatistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/spatial/PyramidLayout.h"
#include "profiles/BandNoiseMeasurement.h"

namespace lumora {

namespace {

constexpr int64_t kBlockSide = 32;
constexpr int64_t kBlockStep = 16;
constexpr int64_t kBlockLevels = 2;
constexpr int64_t kBlockDirectionSet = 2;
constexpr int64_t kCalibrationSide = 256;
constexpr uint32_t kCalibrationSeed = 0x12345678u;

using PS = PlaneStatistics;

// Relative deviation of two positive statistics; 10000 stands in for a zero.
double deviation(double u, double v) {
    if (u == 0.0 || v == 0.0) return 10000.0;
    return std::max(u, v) / std::min(u, v) - 1.0;
}

double square(double x) {
    return x * x;
}

// Adds the squared deviations of one block's statistics b from the area's s.
void accumulateBlock(const PlaneStatistics& b, const PlaneStatistics& s, double* t) {
    t[0] += square(deviation(double(b[5]) / b[4], double(s[5]) / s[4]));
    for (int d = 0; d < 8; ++d) {
        t[1 + d] += square(deviation(double(b[120 + d]) / s[120 + d], double(b[152]) / s[152]));
        t[9 + d] += square(deviation(double(b[128 + d]) / s[128 + d], double(b[153]) / s[153]));
    }
    for (int L = 0; L < 2; ++L) {
        for (int k = 0; k < 8; ++k) {
            const int word = PS::amplitudeVariationWord(L, k);
            if (b[word] < 0.0f || s[word] < 0.0f) break;
            t[17 + 8 * L + k] += square(deviation(b[word], s[word]));
        }
        t[33 + L] += square(deviation(double(b[L]) / b[4 + L], double(s[L]) / s[4 + L]));
    }
}

bool computeBlockStatisticsAbove(const float* plane, int64_t width, int64_t height,
                                 const PlaneStatistics& areaStats, const BlockStatistics& floor,
                                 BlockStatistics& out, GrowingMemoryStack& stack) {
    if (plane == nullptr || width < kBlockSide || height < kBlockSide) return false;
    const int64_t columns = (width - kBlockSide) / kBlockStep + 1;
    const int64_t rows = (height - kBlockSide) / kBlockStep + 1;
    double t[BlockStatistics::kWords] = {};
    alignas(32) float block[kBlockSide * kBlockSide];
    PlaneStatistics b;
    for (int64_t j = 0; j < rows; ++j) {
        for (int64_t i = 0; i < columns; ++i) {
            const LevelWindow window{kBlockStep * j, kBlockStep * i, kBlockSide, kBlockSide};
            copyPlaneRect(plane, width, window, block, int64_t(sizeof(float)));
            measureBandNoise(block, kBlockSide, kBlockSide, b, kBlockLevels, kBlockDirectionSet,
                             stack);
            accumulateBlock(b, areaStats, t);
        }
    }
    const double blocks = double(columns * rows);
    for (int x = 0; x < BlockStatistics::kWords; ++x) {
        out[x] = std::max(static_cast<float>(std::sqrt(t[x] / blocks)), floor[x]);
    }
    return true;
}

// The fixed pseudo-random picture the floor is measured on: each sample the
// sum of the low 6 bits of four successive generator states (0..252).
std::vector<float> calibrationImage() {
    std::vector<float> image(size_t(kCalibrationSide * kCalibrationSide));
    uint32_t x = kCalibrationSeed;
    for (float& sample : image) {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            x = (((x + (x >> 16)) * 257u + (x >> 24)) << 16) + (x >> 16);
            sum += x & 63u;
        }
        sample = float(sum);
    }
    return image;
}

BlockStatistics measureCalibrationFloor() {
    const std::vector<float> image = calibrationImage();
    GrowingMemoryStack stack;
    PlaneStatistics stats;
    measureBandNoise(image.data(), kCalibrationSide, kCalibrationSide, stats, 4, -1, stack);
    const BlockStatistics zero{};
    BlockStatistics floor{};
    computeBlockStatisticsAbove(image.data(), kCalibrationSide, kCalibrationSide, stats, zero,
                                floor, stack);
    return floor;
}

}  // namespace

const BlockStatistics& calibrationFloor() {
    // A function-local static: initialised exactly once, also when several
    // builds ask at the same time.
    static const BlockStatistics floor = measureCalibrationFloor();
    return floor;
}

bool computeBlockStatistics(const float* plane, int64_t width, int64_t height,
                            const PlaneStatistics& areaStats, BlockStatistics& out,
                            GrowingMemoryStack& stack) {
    return computeBlockStatisticsAbove(plane, width, height, areaStats, calibrationFloor(), out,
                                       stack);
}

}  // namespace lumora
