#include "engine/kernels/LineMeanKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/SimdDispatch.h"

namespace lumora {
namespace {

using Kernel = void (*)(const float*, float*, int64_t, int64_t, const int32_t*, const int32_t*,
                        int64_t);
using ReciprocalKernel = void (*)(const float*, float*, int64_t, int64_t, const int32_t*,
                                  const int32_t*, int64_t, const double*);

struct Lanes {
    int64_t lanes;
    int64_t length;
    int64_t n;
    std::vector<int32_t> first;
    std::vector<int32_t> last;
    std::vector<float> in;
};

// Lanes of random ranges that each hold more than 2n positions, random
// samples inside, zero outside, n + 1 zero rows after the end.
Lanes randomLanes(int64_t length, int64_t n, std::mt19937& random, int64_t laneCount = 8) {
    Lanes lanes{laneCount, length, n, {}, {}, {}};
    lanes.in.assign(size_t((length + n + 1) * laneCount), 0.0f);
    std::uniform_real_distribution<float> sample(-300.0f, 300.0f);
    for (int64_t j = 0; j < laneCount; ++j) {
        const int64_t count = 2 * n + 1 + int64_t(random() % uint32_t(length - 2 * n));
        const int64_t f = int64_t(random() % uint32_t(length - count + 1));
        lanes.first.push_back(int32_t(f));
        lanes.last.push_back(int32_t(f + count - 1));
        for (int64_t p = f; p < f + count; ++p)
            lanes.in[size_t(p * laneCount + j)] = sample(random);
    }
    return lanes;
}

std::vector<float> run(Kernel kernel, const Lanes& lanes) {
    std::vector<float> out(size_t(lanes.length * lanes.lanes), -1.0f);
    kernel(lanes.in.data(), out.data(), lanes.lanes, lanes.length, lanes.first.data(),
           lanes.last.data(), lanes.n);
    return out;
}

std::vector<float> run(ReciprocalKernel kernel, const Lanes& lanes) {
    std::vector<double> reciprocals(size_t(lanes.length * lanes.lanes), -1.0);
    lineWindowReciprocals(lanes.lanes, lanes.length, lanes.first.data(), lanes.last.data(), lanes.n,
                          reciprocals.data());
    std::vector<float> out(size_t(lanes.length * lanes.lanes), -1.0f);
    kernel(lanes.in.data(), out.data(), lanes.lanes, lanes.length, lanes.first.data(),
           lanes.last.data(), lanes.n, reciprocals.data());
    return out;
}

// Same bits inside every lane's range.
void expectSameInsideLanes(const std::vector<float>& got, const std::vector<float>& want,
                           const Lanes& lanes) {
    for (int64_t j = 0; j < lanes.lanes; ++j) {
        for (int64_t p = lanes.first[size_t(j)]; p <= lanes.last[size_t(j)]; ++p) {
            const size_t i = size_t(p * lanes.lanes + j);
            ASSERT_EQ(0, std::memcmp(&got[i], &want[i], sizeof(float)))
                << "lane " << j << " position " << p << ": " << got[i] << " vs " << want[i];
        }
    }
}

class LineMeanKernelPaths : public ::testing::TestWithParam<int> {};

// With the windows' reciprocals given, the bits of the dividing reference.
TEST_P(LineMeanKernelPaths, MatchTheScalarReferenceBitForBit) {
    const ReciprocalKernel reciprocalKernels[] = {
        lineBoxMeansOfReciprocalsSse2, lineBoxMeansOfReciprocalsAvx2, lineBoxMeansOfReciprocals};
    const SimdLevel needed[] = {SimdLevel::sse2, SimdLevel::avx2, SimdLevel::scalar};
    const int path = GetParam();
    if (int(detectedSimdLevel()) < int(needed[path])) GTEST_SKIP() << "not on this processor";
    std::mt19937 random(11);
    for (int64_t count : {int64_t(8), int64_t(28), int64_t(44), kMaxLineLanes}) {
        for (int64_t n : {1, 2, 3, 4, 9, 40}) {
            for (int64_t length : {2 * n + 1, 2 * n + 2, int64_t(37), int64_t(130), int64_t(256)}) {
                if (length < 2 * n + 1) continue;
                SCOPED_TRACE(::testing::Message()
                             << count << " lanes, n " << n << " length " << length);
                const Lanes lanes = randomLanes(length, n, random, count);
                const std::vector<float> want = run(scalar::lineBoxMeans, lanes);
                expectSameInsideLanes(run(reciprocalKernels[path], lanes), want, lanes);
            }
        }
    }
}

// Infinities and NaN stay in their own lane, as in the reference.
TEST_P(LineMeanKernelPaths, NonFiniteSamplesStayInTheirLane) {
    const SimdLevel needed[] = {SimdLevel::sse2, SimdLevel::avx2, SimdLevel::scalar};
    const int path = GetParam();
    if (int(detectedSimdLevel()) < int(needed[path])) GTEST_SKIP() << "not on this processor";
    std::mt19937 random(5);
    Lanes lanes = randomLanes(50, 3, random);
    const size_t j = 2;
    lanes.in[size_t(lanes.first[j] + 4) * 8 + j] = std::numeric_limits<float>::infinity();
    lanes.in[size_t(lanes.first[5]) * 8 + 5] = std::numeric_limits<float>::quiet_NaN();
    const ReciprocalKernel reciprocalKernels[] = {
        lineBoxMeansOfReciprocalsSse2, lineBoxMeansOfReciprocalsAvx2, lineBoxMeansOfReciprocals};
    const std::vector<float> want = run(scalar::lineBoxMeans, lanes);
    for (const std::vector<float>& got : {run(reciprocalKernels[path], lanes)}) {
        for (int64_t k = 0; k < lanes.lanes; ++k) {
            for (int64_t p = lanes.first[size_t(k)]; p <= lanes.last[size_t(k)]; ++p) {
                const size_t i = size_t(p * lanes.lanes + k);
                if (std::isnan(want[i])) {
                    ASSERT_TRUE(std::isnan(got[i])) << "lane " << k << " position " << p;
                } else {
                    ASSERT_EQ(got[i], want[i]) << "lane " << k << " position " << p;
                }
            }
        }
    }
}

// Lines no longer than 2n take their whole mean; the other lanes, and the
// groups not listed, keep what out held.
TEST_P(LineMeanKernelPaths, ShortLinesTakeTheReferencesWholeMeans) {
    using Short = void (*)(const float*, float*, int64_t, const int32_t*, const int32_t*, int64_t,
                           const int32_t*, int64_t);
    const Short kernels[] = {shortLineMeansSse2, shortLineMeansAvx2, shortLineMeans};
    const SimdLevel needed[] = {SimdLevel::sse2, SimdLevel::avx2, SimdLevel::scalar};
    const int path = GetParam();
    if (int(detectedSimdLevel()) < int(needed[path])) GTEST_SKIP() << "not on this processor";
    std::mt19937 random(9);
    std::uniform_real_distribution<float> sample(-300.0f, 300.0f);
    for (int64_t n : {1, 4, 7}) {
        const int64_t lanes = 32;
        const int64_t length = 40;
        std::vector<int32_t> first(static_cast<size_t>(lanes)), last(static_cast<size_t>(lanes));
        std::vector<float> in(size_t((length + n + 1) * lanes), 0.0f);
        for (int64_t j = 0; j < lanes; ++j) {
            // Mostly short lines, some of a single sample, some long ones.
            const int64_t count = 1 + int64_t(random() % uint32_t(j % 5 == 4 ? length : 2 * n));
            const int64_t f = int64_t(random() % uint32_t(length - count + 1));
            first[size_t(j)] = int32_t(f);
            last[size_t(j)] = int32_t(f + count - 1);
            for (int64_t p = f; p < f + count; ++p) in[size_t(p * lanes + j)] = sample(random);
        }
        const std::vector<int32_t> groups = {0, 8, 12, 28};  // not 4, 16, 20, 24
        std::vector<float> want(size_t(length * lanes));
        for (size_t i = 0; i < want.size(); ++i) want[i] = float(i) + 0.5f;
        std::vector<float> got = want;
        scalar::shortLineMeans(in.data(), want.data(), lanes, first.data(), last.data(), n,
                               groups.data(), int64_t(groups.size()));
        kernels[path](in.data(), got.data(), lanes, first.data(), last.data(), n, groups.data(),
                      int64_t(groups.size()));
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(0, std::memcmp(&got[i], &want[i], sizeof(float)))
                << "n " << n << " lane " << i % lanes << " position " << i / lanes;
        }
        // The reference itself: a listed short lane holds its mean, an
        // unlisted one what it held.
        for (int64_t j : {int64_t(0), int64_t(5)}) {
            if (last[size_t(j)] - first[size_t(j)] + 1 > 2 * n) continue;
            double sum = 0.0;
            for (int64_t p = first[size_t(j)]; p <= last[size_t(j)]; ++p)
                sum += in[size_t(p * lanes + j)];
            const float mean = float(sum / double(last[size_t(j)] - first[size_t(j)] + 1));
            const size_t at = size_t(first[size_t(j)] * lanes + j);
            EXPECT_EQ(want[at], j == 0 ? mean : float(at) + 0.5f) << "lane " << j;
        }
    }
}

// The row kernels of the running line sums, element by element the
// reference's bits, for lengths around every vector width and offsets that
// leave the rows unaligned.
TEST_P(LineMeanKernelPaths, RowKernelsOfTheLineSumsMatchTheReference) {
    using Add = void (*)(double*, const float*, int64_t);
    using Means = void (*)(const double*, double, float*, int64_t);
    using Advance = void (*)(double*, double, float*, const float*, const float*, int64_t);
    using Shrunk =
        void (*)(const double*, const int32_t*, const int32_t*, int64_t, int64_t, float*, int64_t);
    const LineSumKernels active = activeLineSumKernels();
    const Add adds[] = {addRowToLineSumsSse2, addRowToLineSumsAvx2, active.add};
    const Add subtracts[] = {subtractRowFromLineSumsSse2, subtractRowFromLineSumsAvx2,
                             active.subtract};
    const Means means[] = {lineSumsToMeansSse2, lineSumsToMeansAvx2, active.means};
    const Advance advances[] = {advanceLineSumsSse2, advanceLineSumsAvx2, active.advance};
    const Shrunk shrunks[] = {shrunkLineMeansSse2, shrunkLineMeansAvx2, active.shrunkMeans};
    const SimdLevel needed[] = {SimdLevel::sse2, SimdLevel::avx2, SimdLevel::scalar};
    const int path = GetParam();
    if (int(detectedSimdLevel()) < int(needed[path])) GTEST_SKIP() << "not on this processor";
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-300.0f, 300.0f);
    const double reciprocal = 1.0 / 7.0;
    for (int64_t count : {0, 1, 3, 4, 5, 7, 8, 9, 15, 17, 161}) {
        SCOPED_TRACE(::testing::Message() << "count " << count);
        const int64_t skew = 1;  // rows and sums one element off alignment
        std::vector<float> entering(size_t(count + skew)), leaving(size_t(count + skew));
        std::vector<double> sums(size_t(count + skew));
        // Lines through position 20, most of them ending inside its window
        // 14 .. 26.
        std::vector<int32_t> first(sums.size()), last(sums.size());
        for (size_t i = 0; i < sums.size(); ++i) {
            first[i] = int32_t(8 + random() % 13);
            last[i] = int32_t(20 + random() % 13);
        }
        for (size_t i = 0; i < sums.size(); ++i) {
            entering[i] = sample(random);
            leaving[i] = sample(random);
            sums[i] = double(sample(random)) * 3.1;
        }
        const auto check = [&](const char* what, auto runPath, auto runReference) {
            std::vector<double> gotSums = sums, wantSums = sums;
            std::vector<float> got(sums.size(), -1.0f), want(sums.size(), -1.0f);
            runPath(gotSums.data() + skew, got.data() + skew);
            runReference(wantSums.data() + skew, want.data() + skew);
            EXPECT_EQ(0, std::memcmp(gotSums.data(), wantSums.data(), sums.size() * 8)) << what;
            EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * 4)) << what;
        };
        const float* e = entering.data() + skew;
        const float* l = leaving.data() + skew;
        check(
            "add", [&](double* s, float*) { adds[path](s, e, count); },
            [&](double* s, float*) { scalar::addRowToLineSums(s, e, count); });
        check(
            "subtract", [&](double* s, float*) { subtracts[path](s, l, count); },
            [&](double* s, float*) { scalar::subtractRowFromLineSums(s, l, count); });
        check(
            "means", [&](double* s, float* o) { means[path](s, reciprocal, o, count); },
            [&](double* s, float* o) { scalar::lineSumsToMeans(s, reciprocal, o, count); });
        check(
            "advance", [&](double* s, float* o) { advances[path](s, reciprocal, o, e, l, count); },
            [&](double* s, float* o) { scalar::advanceLineSums(s, reciprocal, o, e, l, count); });
        const int32_t* f = first.data() + skew;
        const int32_t* t = last.data() + skew;
        check(
            "shrunk", [&](double* s, float* o) { shrunks[path](s, f, t, 14, 26, o, count); },
            [&](double* s, float* o) { scalar::shrunkLineMeans(s, f, t, 14, 26, o, count); });
    }
}

std::string pathName(const ::testing::TestParamInfo<int>& info) {
    const char* const names[] = {"Sse2", "Avx2", "Dispatched"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, LineMeanKernelPaths, ::testing::Values(0, 1, 2), pathName);

TEST(SimdDispatchTest, ActiveLevelNarrowsButNeverWidensPastTheProcessor) {
    const SimdLevel detected = detectedSimdLevel();
    EXPECT_EQ(setActiveSimdLevel(SimdLevel::scalar), SimdLevel::scalar);
    EXPECT_EQ(activeSimdLevel(), SimdLevel::scalar);
    EXPECT_EQ(setActiveSimdLevel(SimdLevel::avx512), detected);
    EXPECT_EQ(activeSimdLevel(), detected);
}

}  // namespace
}  // namespace lumora
