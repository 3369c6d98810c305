#include "engine/temporal/ModelDifference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/SimdDispatch.h"

namespace lumora {
namespace {

// Three stored planes with rows longer than the tile, so that the kernel must
// keep to the stride, filled with samples over the whole range of the type.
struct StoredPlanes {
    StoredPlanes(SampleType type, int64_t width, int64_t rows, std::mt19937& random)
        : stride((width + 5) * bytesPerSampleTable[type]) {
        std::uniform_real_distribution<float> floats(-20.0f, 280.0f);
        std::uniform_int_distribution<int> words(0, 65535);
        for (auto& plane : bytes) {
            plane.resize(size_t(stride * rows));
            for (int64_t i = 0; i < stride * rows; i += bytesPerSampleTable[type]) {
                if (type == stFloat) {
                    const float v = floats(random);
                    std::memcpy(&plane[size_t(i)], &v, sizeof(v));
                } else if (type == stUInt16) {
                    const uint16_t v = uint16_t(words(random));
                    std::memcpy(&plane[size_t(i)], &v, sizeof(v));
                } else {
                    plane[size_t(i)] = uint8_t(words(random));
                }
            }
        }
    }
    int64_t stride;
    std::vector<uint8_t> bytes[3];
};

std::vector<float> randomTile(int64_t n, std::mt19937& random) {
    std::uniform_real_distribution<float> uniform(0.0f, 255.0f);
    std::vector<float> tile(static_cast<size_t>(n));
    for (float& v : tile) v = uniform(random);
    return tile;
}

TEST(ModelDifferenceTest, FusedPassGivesTheBitsOfTheThreePassChainOnEveryPath) {
    std::mt19937 random(23);
    constexpr int64_t kRows = 3;
    for (SampleType type : {stUInt8, stUInt16, stFloat}) {
        for (int32_t model = 0; model < 3; ++model) {
            // Widths below one vector, with every remainder, and a padded tile's.
            for (int64_t width : {1, 3, 7, 12, 13, 31, 112}) {
                SCOPED_TRACE(testing::Message()
                             << "type " << type << " model " << model << " width " << width);
                const int64_t n = width * kRows;
                const StoredPlanes stored(type, width, kRows, random);
                const void* const planes[3] = {stored.bytes[0].data(), stored.bytes[1].data(),
                                               stored.bytes[2].data()};
                std::vector<float> tile[3] = {randomTile(n, random), randomTile(n, random),
                                              randomTile(n, random)};
                const float* const modelPlanes[3] = {tile[0].data(), tile[1].data(),
                                                     tile[2].data()};
                forEachSimdPath(
                    [&] {
                        std::vector<float> expected[3], fused[3], inPlace[3];
                        for (int m = 0; m < 3; ++m) {
                            expected[m].assign(size_t(n), -1.0f);
                            fused[m].assign(size_t(n), -1.0f);
                            inPlace[m] = tile[m];
                        }
                        float* const e[3] = {expected[0].data(), expected[1].data(),
                                             expected[2].data()};
                        float* const f[3] = {fused[0].data(), fused[1].data(), fused[2].data()};
                        float* const p[3] = {inPlace[0].data(), inPlace[1].data(),
                                             inPlace[2].data()};
                        const float* const pm[3] = {p[0], p[1], p[2]};
                        scalar::subtractModelSamples(planes, type, stored.stride, model,
                                                     modelPlanes, e, width, kRows);
                        subtractModelSamples(planes, type, stored.stride, model, modelPlanes, f,
                                             width, kRows);
                        subtractModelSamples(planes, type, stored.stride, model, pm, p, width,
                                             kRows);
                        for (int m = 0; m < 3; ++m) {
                            const size_t bytes = size_t(n) * sizeof(float);
                            EXPECT_EQ(std::memcmp(fused[m].data(), expected[m].data(), bytes), 0)
                                << "channel " << m;
                            EXPECT_EQ(std::memcmp(inPlace[m].data(), expected[m].data(), bytes), 0)
                                << "channel " << m << " in place";
                        }
                    },
                    SimdLevel::scalar);
            }
        }
    }
}

TEST(ModelDifferenceTest, AnUnknownModelOrEmptyTileWritesNothing) {
    const uint8_t samples[4] = {1, 2, 3, 4};
    const void* const planes[3] = {samples, samples, samples};
    const float zeros[4] = {};
    const float* const model[3] = {zeros, zeros, zeros};
    std::vector<float> out[3] = {std::vector<float>(4, 7.0f), std::vector<float>(4, 7.0f),
                                 std::vector<float>(4, 7.0f)};
    float* const difference[3] = {out[0].data(), out[1].data(), out[2].data()};
    subtractModelSamples(planes, stUInt8, 4, 3, model, difference, 4, 1);
    subtractModelSamples(planes, stUInt8, 4, -1, model, difference, 4, 1);
    subtractModelSamples(planes, stUInt8, 4, 1, model, difference, 0, 1);
    subtractModelSamples(planes, stUInt8, 4, 1, model, difference, 4, 0);
    for (const auto& plane : out) EXPECT_EQ(plane, std::vector<float>(4, 7.0f));
}

}  // namespace
}  // namespace lumora
