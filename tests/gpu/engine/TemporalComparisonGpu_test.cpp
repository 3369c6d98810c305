// The GPU comparison weights on the portable CPU runtime against their CPU
// twins.

#include "engine/gpustages/TemporalComparisonGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "PoclSlotFixture.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/spatial/PyramidLayout.h"
#include "engine/temporal/TemporalComparison.h"

namespace lumora {
namespace {

struct Difference {
    int64_t width, height;
    std::vector<float> plane;     // width x height
    std::vector<float> noiseMap;  // 2 x width x height, packed pyramid
};

// Noise of about the map's level everywhere, and a block of structure that
// no noise explains, so that the weights take every value from 0 to 1.
Difference makeDifference(int64_t width, int64_t height, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::uniform_real_distribution<float> level(3.0f, 5.0f);
    Difference d{width, height, std::vector<float>(size_t(width * height)),
                 std::vector<float>(size_t(2 * width * height))};
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const bool structure = x > width / 3 && x < width / 2 && y > height / 4;
            d.plane[size_t(y * width + x)] = noise(random) + (structure ? 25.0f : 0.0f);
        }
    }
    for (float& v : d.noiseMap) v = level(random);
    return d;
}

PlaneStatistics statistics() {
    PlaneStatistics s;
    const float peaks[4] = {1.6f, 1.4f, 1.3f, 1.2f};
    for (int k = 0; k < 4; ++k) s[PlaneStatistics::bandPeakWord(k)] = peaks[k];
    return s;
}

class TemporalComparisonGpuTest : public test::PoclSlotFixture<> {
protected:
    GpuBufferView plane(size_t n) { return upload(std::vector<float>(n, -7.0f)); }

    // Largest difference; the GPU weights must also lie in 0..1.
    static float compare(const std::vector<float>& cpu, const std::vector<float>& gpu) {
        float largest = 0.0f;
        for (size_t i = 0; i < cpu.size(); ++i) {
            largest = std::max(largest, std::fabs(cpu[i] - gpu[i]));
            EXPECT_TRUE(gpu[i] >= 0.0f && gpu[i] <= 1.0f) << i << ": " << gpu[i];
        }
        return largest;
    }

    GrowingMemoryStack hostStack_;
};

struct Size {
    int64_t width, height;
};
// A padded leaf, odd sizes at every level, the smallest tile, a group.
const Size kSizes[] = {{112, 112}, {93, 61}, {8, 8}, {15, 9}, {328, 216}};
// Float rounding of the two paths differs only in the last bits, but the
// steep soft threshold magnifies it: at most 5.3e-4 was seen over these
// cases (the luma weight of the group-sized plane at a low threshold).
constexpr float kTolerance = 1e-3f;

TEST_F(TemporalComparisonGpuTest, LumaAndLevelWeightsMatchTheCpu) {
    const PlaneStatistics stats = statistics();
    for (const Size& size : kSizes) {
        for (const float threshold : {1.0f, 0.4f, 2.5f}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << " x " << size.height << ", t " << threshold);
            const Difference d = makeDifference(size.width, size.height, 7);
            const size_t n = d.plane.size();
            std::vector<float> cpu(n);
            computeLumaTemporalWeight(d.plane.data(), d.noiseMap.data(), cpu.data(), d.width,
                                      d.height, threshold, stats, &hostStack_);
            const GpuBufferView weight = plane(n);
            computeLumaTemporalWeightGpu(upload(d.plane), upload(d.noiseMap), weight, d.width,
                                         d.height, threshold, stats, slotStack_.get());
            EXPECT_LE(compare(cpu, download(weight, n)), kTolerance);
            EXPECT_EQ(slotStack_->frameDepth(), 0);

            // One level on its own, at a level's offset of the pyramid.
            const PyramidLayout layout = computePyramidLayout(d.width, d.height);
            const int k = 1;
            const size_t levelSize = size_t(layout.widths[k] * layout.heights[k]);
            std::vector<float> cpuLevel(levelSize);
            computeLevelTemporalWeight(d.plane.data(), cpuLevel.data(),
                                       d.noiseMap.data() + layout.offsets[k], layout.widths[k],
                                       layout.heights[k], k, stats, threshold, &hostStack_);
            const GpuBufferView map = upload(d.noiseMap);
            const GpuBufferView levelWeight = plane(levelSize);
            computeLevelTemporalWeightGpu(
                upload(d.plane), levelWeight, {map.buffer, int32_t(layout.offsets[k])},
                layout.widths[k], layout.heights[k], k, stats, threshold, slotStack_.get());
            EXPECT_LE(compare(cpuLevel, download(levelWeight, levelSize)), kTolerance);
        }
    }
}

TEST_F(TemporalComparisonGpuTest, ChromaWeightsMatchTheCpu) {
    const PlaneStatistics stats = statistics();
    for (const Size& size : kSizes) {
        for (const float threshold : {1.0f, 0.0f, 0.3f}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << " x " << size.height << ", t " << threshold);
            const Difference d = makeDifference(size.width, size.height, 11);
            const size_t n = d.plane.size();
            std::vector<float> cpu(n);
            computeChromaTemporalWeight(d.plane.data(), cpu.data(), d.width, d.height, threshold,
                                        stats, &hostStack_);
            const GpuBufferView weight = plane(n);
            computeChromaTemporalWeightGpu(upload(d.plane), weight, d.width, d.height, threshold,
                                           stats, slotStack_.get());
            EXPECT_LE(compare(cpu, download(weight, n)), kTolerance);
        }
    }
}

TEST_F(TemporalComparisonGpuTest, AZeroDifferenceWeighsOneEverywhere) {
    const PlaneStatistics stats = statistics();
    const Difference d = makeDifference(40, 24, 3);
    const std::vector<float> zero(d.plane.size(), 0.0f);
    const GpuBufferView luma = plane(zero.size());
    const GpuBufferView chroma = plane(zero.size());
    computeLumaTemporalWeightGpu(upload(zero), upload(d.noiseMap), luma, d.width, d.height, 1.0f,
                                 stats, slotStack_.get());
    computeChromaTemporalWeightGpu(upload(zero), chroma, d.width, d.height, 1.0f, stats,
                                   slotStack_.get());
    for (float v : download(luma, zero.size())) ASSERT_EQ(v, 1.0f);
    for (float v : download(chroma, zero.size())) ASSERT_EQ(v, 1.0f);
}

}  // namespace
}  // namespace lumora
