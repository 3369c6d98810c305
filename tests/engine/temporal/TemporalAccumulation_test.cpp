#include "engine/temporal/TemporalAccumulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/kernels/RowPrimitives.h"

namespace lumora {
namespace {

// One neighbour's weights and samples over a core, and the accumulators and
// weight sums it adds to, filled as the temporal pass leaves them part-way.
struct ByteAccumulation {
    ByteAccumulation(int64_t width, int64_t rows, std::mt19937& random)
        : width(width), rows(rows), weightStride(width + 3), sampleStride(width + 7) {
        std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
        std::uniform_int_distribution<int> byte(0, 255);
        weight.resize(size_t(weightStride * rows));
        for (float& w : weight) w = unit(random);
        // Halves of an eighth, where ties decide, and values the clamp meets.
        const float special[] = {
            0.0625f, 0.1875f, 0.3125f, 1.0f,
            0.0f,    -1.0f,   40.0f,   std::numeric_limits<float>::quiet_NaN()};
        for (size_t k = 0; k < std::size(special) && k < weight.size(); ++k) {
            weight[k * 5 % weight.size()] = special[k];
        }
        for (auto& plane : samples) {
            plane.resize(size_t(sampleStride * rows));
            for (uint8_t& v : plane) v = uint8_t(byte(random));
        }
        for (auto& plane : accumulators) {
            plane.resize(size_t(width * rows));
            for (int16_t& v : plane) v = int16_t(byte(random) * 8);
        }
        weightSum.resize(size_t(width * rows));
        for (uint8_t& v : weightSum) v = uint8_t(8 + byte(random) % 40);
    }

    // The step-by-step kernels the temporal pass ran before the fused one.
    void addStepByStep(int planeCount) {
        std::vector<uint8_t> quantised(size_t(width * rows));
        quantiseWeights(weight.data(), weightStride, quantised.data(), width, rows);
        for (int p = 0; p < planeCount; ++p) {
            accumulateByteSamples(samples[p].data(), sampleStride, quantised.data(),
                                  accumulators[p].data(), width, rows);
        }
        addBytes(weightSum.data(), quantised.data(), weightSum.data(), width * rows);
    }

    void addFused(int planeCount) {
        const uint8_t* const in[3] = {samples[0].data(), samples[1].data(), samples[2].data()};
        int16_t* const acc[3] = {accumulators[0].data(), accumulators[1].data(),
                                 accumulators[2].data()};
        std::vector<uint8_t> scratch(size_t(width * rows));
        accumulateWeightedBytes(in, planeCount, sampleStride, weight.data(), weightStride, acc,
                                weightSum.data(), scratch.data(), width, rows);
    }

    int64_t width, rows, weightStride, sampleStride;
    std::vector<float> weight;
    std::vector<uint8_t> samples[3];
    std::vector<int16_t> accumulators[3];
    std::vector<uint8_t> weightSum;
};

TEST(TemporalAccumulationTest, FusedByteAccumulationGivesTheBitsOfTheSteps) {
    forEachSimdPath(
        [] {
            std::mt19937 random(5);
            for (int planeCount : {1, 3}) {
                for (int64_t width : {1, 9, 16, 31, 96, 101}) {
                    SCOPED_TRACE(testing::Message() << planeCount << " planes, width " << width);
                    const ByteAccumulation start(width, 4, random);
                    ByteAccumulation steps = start, fused = start;
                    steps.addStepByStep(planeCount);
                    fused.addFused(planeCount);
                    for (int p = 0; p < 3; ++p) {
                        EXPECT_EQ(fused.accumulators[p], steps.accumulators[p]) << "plane " << p;
                    }
                    EXPECT_EQ(fused.weightSum, steps.weightSum);
                }
            }
        },
        SimdLevel::scalar);
}

}  // namespace
}  // namespace lumora
