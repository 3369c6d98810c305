#include "profiles/BandMeasurementKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/kernels/RowPrimitives.h"

namespace lumora {
namespace {

// The search as it first stood: every probe counts all values.
float referenceQuantileByStepping(const float* values, int64_t n, int64_t target) {
    if (n <= 0) return 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) return -1.0f;
    }
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum += double(values[i]) * double(values[i]);
    const float s = static_cast<float>(std::sqrt(sum / double(n)));
    if (!std::isfinite(s)) return -1.0f;
    if (s == 0.0f) return 0.0f;
    float v = s;
    float step = s;
    int reversals = 0;
    const int64_t limit = 64 + 2 * static_cast<int64_t>(std::ceil(std::sqrt(double(n))));
    for (int64_t probe = 0; probe < limit && step != 0.0f; ++probe) {
        v += step;
        if (!std::isfinite(v)) return -1.0f;
        int64_t below = 0;
        for (int64_t i = 0; i < n; ++i) below += values[i] < v ? 1 : 0;
        if (below == target) return v;
        if ((below > target && step > 0.0f) || (below < target && step < 0.0f)) {
            step = -step / 2.0f;
            if (++reversals == 8) return v;
        }
    }
    return v;
}

uint32_t bitsOf(float x) {
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits;
}

using Values = std::vector<float>;

// Noise amplitudes, signed values, ties, flat sets, outliers, extremes and
// values that are not finite, at lengths around the vector groups.
std::vector<Values> testSets() {
    std::mt19937 rng(21);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> level(0, 5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Values> sets = {{},
                                {3.0f},
                                {-2.0f},
                                {0.0f},
                                {nan},
                                {inf},
                                Values(9, 4.0f),
                                Values(40, 0.0f),
                                {1, 2, nan, 4},
                                {1, 2, -inf, 4, 5, 6, 7, 8, 9},
                                Values(16, 3.0e38f),
                                Values(64, 1.0e-45f)};
    for (int64_t n : {2, 7, 17, 64, 100, 576, 676, 1001}) {
        const size_t size = static_cast<size_t>(n);
        Values amplitude(size), signedValues(size), ties(size), spikes(size);
        for (int64_t i = 0; i < n; ++i) {
            amplitude[size_t(i)] = std::fabs(normal(rng)) * 3.0f;
            signedValues[size_t(i)] = normal(rng) * 50.0f + 5.0f;
            ties[size_t(i)] = float(level(rng));
            spikes[size_t(i)] = i % 37 == 5 ? 1.0e4f : 0.01f * float(i % 3);
        }
        sets.insert(sets.end(), {amplitude, signedValues, ties, spikes});
    }
    return sets;
}

TEST(BandMeasurementKernelsTest, QuantileSearchGivesTheBitsOfTheFullCountOnEveryTarget) {
    forEachSimdPath(
        [] {
            const int path = int(activeSimdLevel());
            for (const Values& values : testSets()) {
                const int64_t n = int64_t(values.size());
                Values scratch(values.size() + 1);
                for (int64_t target = 0; target <= n + 1; ++target) {
                    const uint32_t expected =
                        bitsOf(referenceQuantileByStepping(values.data(), n, target));
                    EXPECT_EQ(bitsOf(quantileByStepping(values.data(), n, target, scratch.data())),
                              expected)
                        << "path " << path << " n " << n << " target " << target;
                    EXPECT_EQ(bitsOf(quantileByStepping(values.data(), n, target)), expected)
                        << "path " << path << " n " << n << " target " << target;
                }
            }
        },
        SimdLevel::scalar);
}

// Roots of a region against rowSqrtAbs over the whole plane, for planes
// whose last samples (outside rowSqrtAbs's vector body) fall in the region
// or outside it.
TEST(BandMeasurementKernelsTest, RegionRootsAreThoseOfTheWholePlane) {
    struct Size {
        int64_t width, height, margin;
    };
    const Size sizes[] = {{32, 32, 3}, {37, 29, 3}, {37, 29, 0}, {9, 7, 1}, {5, 5, 3}, {8, 3, 0}};
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 30.0f);
    for (const Size& size : sizes) {
        const int64_t n = size.width * size.height;
        Values plane(static_cast<size_t>(n));
        for (float& v : plane) v = normal(rng);
        Values roots(plane.size());
        rowSqrtAbs(plane.data(), roots.data(), n);
        const InnerRegion region = innerRegion(size.width, size.height, size.margin, 4);
        Values expected(static_cast<size_t>(region.count())), inner(expected.size());
        copyInnerRegion(roots.data(), size.width, region, expected.data());
        sqrtAbsInnerRegion(plane.data(), size.width, size.height, region, inner.data());
        for (size_t i = 0; i < inner.size(); ++i) {
            ASSERT_EQ(bitsOf(inner[i]), bitsOf(expected[i])) << size.width << " x " << size.height;
        }
        Values whole(plane.size());
        sqrtAbsPlane(plane.data(), whole.data(), n);
        for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(bitsOf(whole[i]), bitsOf(roots[i]));
    }
}

}  // namespace
}  // namespace lumora
