#include "engine/image/ColourModelConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/SimdDispatch.h"

namespace lumora {
namespace {

struct Planes {
    explicit Planes(int64_t n)
        : p{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)} {}
    std::vector<float> p[3];
    float* operator[](int k) { return p[k].data(); }
};

Planes randomPlanes(int64_t n, std::mt19937& random) {
    std::uniform_real_distribution<float> uniform(0.0f, 255.0f);
    Planes planes(n);
    for (auto& plane : planes.p) {
        for (float& v : plane) v = uniform(random);
    }
    return planes;
}

TEST(ColourModelConverterTest, PureRedInRec601) {
    const float r = 255, g = 0, b = 0;
    float y = 0, c1 = 0, c2 = 0;
    rgbToLumaChroma601(&r, &g, &b, &y, &c1, &c2, 1);
    EXPECT_NEAR(y, 76.2195f, 1e-4);
    EXPECT_NEAR(c1, 255.0f, 1e-4);
    EXPECT_NEAR(c2, 84.46f, 5e-3);
}

TEST(ColourModelConverterTest, GreyGivesItsLevelAndMidColourDifferences) {
    for (int model : {1, 2}) {
        for (float x : {0.0f, 37.25f, 255.0f}) {
            // Seven samples: a vector group and a remainder.
            Planes grey(7), out(7);
            for (auto& plane : grey.p) plane.assign(7, x);
            colourModelConverters.forward[model](grey[0], grey[1], grey[2], out[0], out[1], out[2],
                                                 7);
            for (int i = 0; i < 7; ++i) {
                EXPECT_NEAR(out[0][i], x, 1e-4) << "model " << model;
                EXPECT_NEAR(out[1][i], 127.5f, 1e-4) << "model " << model;
                EXPECT_NEAR(out[2][i], 127.5f, 1e-4) << "model " << model;
            }
        }
    }
}

TEST(ColourModelConverterTest, EveryModelRoundTripsInPlace) {
    // Rec.601 returns within 0.012 (inverse coefficients have four decimals);
    // the others to float rounding.
    const double tolerances[3] = {0.0, 0.012, 2e-4};
    std::mt19937 random(5);
    for (int model = 0; model < 3; ++model) {
        const int64_t n = 1001;
        const Planes original = randomPlanes(n, random);
        Planes work = original;
        colourModelConverters.forward[model](work[0], work[1], work[2], work[0], work[1], work[2],
                                             n);
        colourModelConverters.inverse[model](work[0], work[1], work[2], work[0], work[1], work[2],
                                             n);
        for (int k = 0; k < 3; ++k) {
            for (int64_t i = 0; i < n; ++i) {
                ASSERT_NEAR(work.p[k][i], original.p[k][i], tolerances[model])
                    << "model " << model << " plane " << k << " sample " << i;
            }
        }
    }
}

::testing::AssertionResult samePlanes(Planes& got, Planes& want, int64_t offset, int64_t n) {
    for (int k = 0; k < 3; ++k) {
        if (n > 0 && std::memcmp(got[k] + offset, want[k] + offset, size_t(n) * sizeof(float)) != 0)
            return ::testing::AssertionFailure() << "plane " << k << " n " << n;
    }
    return ::testing::AssertionSuccess();
}

TEST(ColourModelConverterTest, Rec601VectorBodiesGiveTheReferenceBitsOnEveryPath) {
    forEachSimdPath([] {
        std::mt19937 random(7);
        for (int64_t offset : {0, 1, 3}) {
            for (int64_t n : {0, 3, 4, 7, 8, 9, 15, 16, 17, 31, 1027}) {
                Planes in = randomPlanes(n + offset, random);
                Planes got(n + offset), want(n + offset);
                auto at = [offset](Planes& planes, int k) { return planes[k] + offset; };
                rgbToLumaChroma601(at(in, 0), at(in, 1), at(in, 2), at(got, 0), at(got, 1),
                                   at(got, 2), n);
                scalar::rgbToLumaChroma601(at(in, 0), at(in, 1), at(in, 2), at(want, 0),
                                           at(want, 1), at(want, 2), n);
                EXPECT_TRUE(samePlanes(got, want, offset, n)) << "forward";
                lumaChroma601ToRgb(at(in, 0), at(in, 1), at(in, 2), at(got, 0), at(got, 1),
                                   at(got, 2), n);
                scalar::lumaChroma601ToRgb(at(in, 0), at(in, 1), at(in, 2), at(want, 0),
                                           at(want, 1), at(want, 2), n);
                EXPECT_TRUE(samePlanes(got, want, offset, n)) << "inverse";
            }
        }
    });
}

TEST(ColourModelConverterTest, Rec601VectorBodyMatchesReferenceForAnyStart) {
    std::mt19937 random(6);
    for (int64_t offset : {0, 1}) {
        for (int64_t n = 0; n < 40; ++n) {
            Planes in = randomPlanes(n + offset, random);
            Planes got(n + offset), want(n + offset);
            auto at = [offset](Planes& planes, int k) { return planes[k] + offset; };
            rgbToLumaChroma601(at(in, 0), at(in, 1), at(in, 2), at(got, 0), at(got, 1), at(got, 2),
                               n);
            scalar::rgbToLumaChroma601(at(in, 0), at(in, 1), at(in, 2), at(want, 0), at(want, 1),
                                       at(want, 2), n);
            for (int k = 0; k < 3; ++k) {
                for (int64_t i = 0; i < n; ++i) {
                    ASSERT_NEAR(at(got, k)[i], at(want, k)[i], 1e-4) << "forward n " << n;
                }
            }
            lumaChroma601ToRgb(at(in, 0), at(in, 1), at(in, 2), at(got, 0), at(got, 1), at(got, 2),
                               n);
            scalar::lumaChroma601ToRgb(at(in, 0), at(in, 1), at(in, 2), at(want, 0), at(want, 1),
                                       at(want, 2), n);
            for (int k = 0; k < 3; ++k) {
                for (int64_t i = 0; i < n; ++i) {
                    ASSERT_NEAR(at(got, k)[i], at(want, k)[i], 1e-3) << "inverse n " << n;
                }
            }
        }
    }
}

TEST(ColourModelConverterTest, NoiseVarianceWeightsPerModel) {
    const float expected[3][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {0.0893f, 0.344f, 0.0131f, 0.25f, 0.175f, 0.0066f, 0.0284f, 0.1096f, 0.25f},
        {0.111f, 0.111f, 0.111f, 0.25f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.25f},
    };
    for (int model = 0; model < 3; ++model) {
        float w[9] = {};
        colourModelConverters.noiseVarianceWeights[model](&w[0], &w[1], &w[2], &w[3], &w[4], &w[5],
                                                          &w[6], &w[7], &w[8]);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(w[k], expected[model][k]) << model << " " << k;
    }
}

TEST(ColourModelConverterTest, RgbModelCopiesThePlanes) {
    std::mt19937 random(7);
    const Planes in = randomPlanes(9, random);
    Planes source = in, out(9);
    colourModelConverters.forward[0](source[0], source[1], source[2], out[0], out[1], out[2], 9);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out.p[k], in.p[k]);
}

TEST(ColourModelConverterTest, PackWritesWholeGroupsClampedAndRounded) {
    const std::vector<float> red = {300, -5, 2.5f, 3.5f, 1, 1, 1};
    const std::vector<float> green = {0, 255, 127.5f, 128.5f, 1, 1, 1};
    const std::vector<float> blue = {-0.4f, 254.6f, 0.5f, 1.5f, 1, 1, 1};
    std::vector<uint32_t> out(7, 0xDEADBEEF);
    packRgbPixels(red.data(), green.data(), blue.data(), nullptr, out.data(), 1.0f, 0.0f, 0.0f, 7);
    EXPECT_EQ(out[0], 0x00FF0000u);
    EXPECT_EQ(out[1], 0x0000FFFFu);
    EXPECT_EQ(out[2], (2u << 16) | (128u << 8) | 0u);
    EXPECT_EQ(out[3], (4u << 16) | (128u << 8) | 2u);
    for (int i = 4; i < 7; ++i) EXPECT_EQ(out[i], 0xDEADBEEFu) << "pixel " << i;

    // Opacity 0 shows the background; scale and offset apply first.
    const std::vector<float> transparent(4, 0.0f);
    packRgbPixels(red.data(), green.data(), blue.data(), transparent.data(), out.data(), 2.0f, 1.0f,
                  40.0f, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0x00282828u) << i;
}

TEST(ColourModelConverterTest, PackMatchesReferenceWithAndWithoutAlpha) {
    std::mt19937 random(8);
    const int64_t n = 67;
    const Planes in = randomPlanes(n, random);
    Planes alphaPlanes = randomPlanes(n, random);
    Planes copy = in;
    for (const float* alpha :
         {static_cast<const float*>(nullptr), static_cast<const float*>(alphaPlanes[0])}) {
        std::vector<uint32_t> got(n, 7), want(n, 7);
        packRgbPixels(copy[0], copy[1], copy[2], alpha, got.data(), 1.3f, -20.0f, 90.0f, n);
        scalar::packRgbPixels(copy[0], copy[1], copy[2], alpha, want.data(), 1.3f, -20.0f, 90.0f,
                              n);
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace lumora
