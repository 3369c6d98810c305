#include "engine/kernels/RowPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/kernels/RowPrimitivesScalar.h"

namespace lumora {
namespace {

// Lengths below one vector group, exact groups, every tail, and a long row.
std::vector<int64_t> testLengths() {
    std::vector<int64_t> lengths;
    for (int64_t n = 0; n < 68; ++n) lengths.push_back(n);
    lengths.push_back(1027);
    return lengths;
}

// Sample offsets of the row starts: 16-byte aligned and 4 bytes past it.
constexpr int64_t kStartOffsets[] = {0, 1};

// A 16-byte aligned block with room for a start offset and a guard tail.
template <class T>
class AlignedRow {
public:
    explicit AlignedRow(int64_t n)
        : bytes_(((static_cast<size_t>(n) + 16) * sizeof(T) + 15) / 16 * 16),
          block_(static_cast<T*>(std::aligned_alloc(16, bytes_)), &std::free) {
        std::memset(block_.get(), 0, bytes_);
    }
    T* at(int64_t offset) { return block_.get() + offset; }

private:
    size_t bytes_;
    std::unique_ptr<T, decltype(&std::free)> block_;
};

template <class T>
void fillRandom(T* p, int64_t n, double lo, double hi, std::mt19937& random) {
    std::uniform_real_distribution<double> uniform(lo, hi);
    for (int64_t i = 0; i < n; ++i) p[i] = static_cast<T>(uniform(random));
}

void fillRandomBytes(uint8_t* p, int64_t n, std::mt19937& random) {
    for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(random() & 0xFF);
}

struct Tolerance {
    double relative;
    double absolute;
};

constexpr Tolerance kRounding{0x1p-22, 1e-4};
constexpr Tolerance kEstimate{1.5 * 0x1p-12 + 0x1p-22, 1e-30};
constexpr Tolerance kTwoEstimates{3.0 * 0x1p-12 + 0x1p-22, 1e-30};

::testing::AssertionResult rowsAgree(const float* got, const float* want, int64_t n,
                                     Tolerance tolerance) {
    for (int64_t i = 0; i < n; ++i) {
        const double error = std::fabs(double(got[i]) - want[i]);
        const bool bothInfinite = std::isinf(got[i]) && got[i] == want[i];
        if (!bothInfinite &&
            !(error <= tolerance.relative * std::fabs(want[i]) + tolerance.absolute)) {
            return ::testing::AssertionFailure()
                   << "n " << n << " sample " << i << ": got " << got[i] << ", want " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

template <class T>
::testing::AssertionResult rowsEqual(const T* got, const T* want, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure()
                   << "n " << n << " sample " << i << ": got " << +got[i] << ", want " << +want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Element-wise float members against the scalar reference ----

using UnaryRow = void (*)(const float* a, float* d, int64_t n);
using BinaryRow = void (*)(const float* a, const float* b, float* d, int64_t n);

struct UnaryCase {
    const char* name;
    UnaryRow optimised;
    UnaryRow reference;
    double lo, hi;
    Tolerance tolerance;
};

struct BinaryCase {
    const char* name;
    BinaryRow optimised;
    BinaryRow reference;
    double aLo, aHi, bLo, bHi;
    Tolerance tolerance;
};

const UnaryCase kUnaryCases[] = {
    {"rowSquare", rowSquare, scalar::rowSquare, -300, 300, kRounding},
    {"rowSqrtAbs", rowSqrtAbs, scalar::rowSqrtAbs, -1000, 1000, kEstimate},
    {"rowReciprocalSqrtAbs", rowReciprocalSqrtAbs, scalar::rowReciprocalSqrtAbs, -1000, 1000,
     kEstimate},
    {"rowScaledSqrtAbs",
     [](const float* a, float* d, int64_t n) { rowScaledSqrtAbs(a, d, 0.37f, n); },
     [](const float* a, float* d, int64_t n) { scalar::rowScaledSqrtAbs(a, d, 0.37f, n); }, -1000,
     1000, kEstimate},
    {"rowReciprocal", rowReciprocal, scalar::rowReciprocal, -1000, 1000, kEstimate},
    {"rowScale", [](const float* a, float* d, int64_t n) { rowScale(a, d, -1.7f, n); },
     [](const float* a, float* d, int64_t n) { scalar::rowScale(a, d, -1.7f, n); }, -300, 300,
     kRounding},
    {"rowAffine", [](const float* a, float* d, int64_t n) { rowAffine(a, d, 0.37f, 12.5f, n); },
     [](const float* a, float* d, int64_t n) { scalar::rowAffine(a, d, 0.37f, 12.5f, n); }, -300,
     300, kRounding},
    {"rowAbs", rowAbs, scalar::rowAbs, -300, 300, {0, 0}},
    {"rowAffineClamp",
     [](const float* a, float* d, int64_t n) { rowAffineClamp(a, d, 1.5f, 3.0f, -50, 120, n); },
     [](const float* a, float* d, int64_t n) {
         scalar::rowAffineClamp(a, d, 1.5f, 3.0f, -50, 120, n);
     },
     -300, 300, kRounding},
};

const BinaryCase kBinaryCases[] = {
    {"rowMultiply", rowMultiply, scalar::rowMultiply, -300, 300, -300, 300, kRounding},
    {"rowDivideOffset",
     [](const float* a, const float* b, float* d, int64_t n) { rowDivideOffset(a, b, d, 0.5f, n); },
     [](const float* a, const float* b, float* d, int64_t n) {
         scalar::rowDivideOffset(a, b, d, 0.5f, n);
     },
     -300, 300, 1, 100, kRounding},
    {"subtractRows", subtractRows, scalar::subtractRows, -300, 300, -300, 300, kRounding},
    {"rowAdd", rowAdd, scalar::rowAdd, -300, 300, -300, 300, kRounding},
    {"rowAddScaled",
     [](const float* a, const float* b, float* d, int64_t n) { rowAddScaled(a, b, d, 0.3f, n); },
     [](const float* a, const float* b, float* d, int64_t n) {
         scalar::rowAddScaled(a, b, d, 0.3f, n);
     },
     -300, 300, -300, 300, kRounding},
    {"rowShrinkAboveThreshold",
     [](const float* a, const float* b, float* d, int64_t n) {
         rowShrinkAboveThreshold(a, b, d, 2.0f, n);
     },
     [](const float* a, const float* b, float* d, int64_t n) {
         scalar::rowShrinkAboveThreshold(a, b, d, 2.0f, n);
     },
     -300, 300, -20, 20, kTwoEstimates},
    {"rowMultiplyAdd",
     // c is a third random row derived from a and b so the case fits the table.
     [](const float* a, const float* b, float* d, int64_t n) { rowMultiplyAdd(a, b, b, d, n); },
     [](const float* a, const float* b, float* d, int64_t n) {
         scalar::rowMultiplyAdd(a, b, b, d, n);
     },
     -300, 300, -300, 300, kRounding},
};

void checkUnaryMembersMatchReference() {
    std::mt19937 random(11);
    for (const UnaryCase& c : kUnaryCases) {
        SCOPED_TRACE(c.name);
        for (int64_t offset : kStartOffsets) {
            for (int64_t n : testLengths()) {
                AlignedRow<float> a(n), got(n), want(n), inPlace(n);
                fillRandom(a.at(offset), n, c.lo, c.hi, random);
                c.optimised(a.at(offset), got.at(offset), n);
                c.reference(a.at(offset), want.at(offset), n);
                ASSERT_TRUE(rowsAgree(got.at(offset), want.at(offset), n, c.tolerance));
                // Writing over the source gives the same samples.
                std::memcpy(inPlace.at(offset), a.at(offset), n * sizeof(float));
                c.optimised(inPlace.at(offset), inPlace.at(offset), n);
                ASSERT_TRUE(rowsEqual(inPlace.at(offset), got.at(offset), n));
            }
        }
    }
}

TEST(RowPrimitivesTest, UnaryMembersMatchReferenceForEveryLengthAndStart) {
    forEachSimdPath(checkUnaryMembersMatchReference);
}

void checkBinaryMembersMatchReference() {
    std::mt19937 random(12);
    for (const BinaryCase& c : kBinaryCases) {
        SCOPED_TRACE(c.name);
        for (int64_t offset : kStartOffsets) {
            for (int64_t n : testLengths()) {
                AlignedRow<float> a(n), b(n), got(n), want(n), inPlace(n);
                fillRandom(a.at(offset), n, c.aLo, c.aHi, random);
                fillRandom(b.at(offset), n, c.bLo, c.bHi, random);
                c.optimised(a.at(offset), b.at(offset), got.at(offset), n);
                c.reference(a.at(offset), b.at(offset), want.at(offset), n);
                ASSERT_TRUE(rowsAgree(got.at(offset), want.at(offset), n, c.tolerance));
                std::memcpy(inPlace.at(offset), a.at(offset), n * sizeof(float));
                c.optimised(inPlace.at(offset), b.at(offset), inPlace.at(offset), n);
                ASSERT_TRUE(rowsEqual(inPlace.at(offset), got.at(offset), n));
            }
        }
    }
}

TEST(RowPrimitivesTest, BinaryMembersMatchReferenceForEveryLengthAndStart) {
    forEachSimdPath(checkBinaryMembersMatchReference);
}

// Runs a member into got[0] on the SSE2 path and into got[1] on the AVX2
// path, and expects the same bits from both.
template <class Run>
void expectSameBitsOnBothPaths(AlignedRow<float> (&got)[2], int64_t n, const char* name, Run run) {
    for (int path = 0; path < 2; ++path) {
        setActiveSimdLevel(path == 0 ? SimdLevel::sse2 : SimdLevel::avx2);
        run(got[path].at(1));
    }
    EXPECT_EQ(std::memcmp(got[0].at(1), got[1].at(1), size_t(n) * sizeof(float)), 0)
        << name << " n " << n;
}

// The members without estimates give the same bits on every path: the wider
// path takes exactly the samples of the narrower one's vector body.
TEST(RowPrimitivesTest, ExactElementWiseMembersGiveTheSameBitsOnEveryPath) {
    if (detectedSimdLevel() < SimdLevel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    const SimdLevel saved = activeSimdLevel();
    std::mt19937 random(21);
    const auto exact = [](Tolerance t) { return t.relative <= kRounding.relative; };
    for (int64_t n : testLengths()) {
        AlignedRow<float> a(n), b(n), got[2] = {AlignedRow<float>(n), AlignedRow<float>(n)};
        fillRandom(a.at(1), n, -300, 300, random);
        fillRandom(b.at(1), n, 1, 100, random);
        for (const UnaryCase& c : kUnaryCases) {
            if (!exact(c.tolerance)) continue;
            expectSameBitsOnBothPaths(got, n, c.name,
                                      [&](float* out) { c.optimised(a.at(1), out, n); });
        }
        for (const BinaryCase& c : kBinaryCases) {
            if (!exact(c.tolerance)) continue;
            expectSameBitsOnBothPaths(got, n, c.name,
                                      [&](float* out) { c.optimised(a.at(1), b.at(1), out, n); });
        }
    }
    setActiveSimdLevel(saved);
}

// Random values with zeros of both signs, infinities, NaN and subnormals
// sprinkled in.
void fillWithSpecials(float* p, int64_t n, double lo, double hi, std::mt19937& random) {
    constexpr float kSpecials[] = {0.0f,
                                   -0.0f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(),
                                   1e-40f,
                                   -3e-39f,
                                   3.4e38f};
    fillRandom(p, n, lo, hi, random);
    for (int64_t i = 0; i < n; i += 3) p[i] = kSpecials[random() % std::size(kSpecials)];
}

// The members with estimates take the 256-bit estimates on the AVX2 path:
// the same bits as the SSE2 path's, special values included.
TEST(RowPrimitivesTest, EstimatingMembersGiveTheSseBitsOnEveryPath) {
    if (detectedSimdLevel() < SimdLevel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    const SimdLevel saved = activeSimdLevel();
    std::mt19937 random(22);
    for (int64_t n : testLengths()) {
        for (bool specials : {false, true}) {
            AlignedRow<float> a(n), b(n), got[2] = {AlignedRow<float>(n), AlignedRow<float>(n)};
            fillRandom(a.at(1), n, -300, 300, random);
            fillRandom(b.at(1), n, -20, 20, random);
            if (specials) {
                fillWithSpecials(a.at(1), n, -300, 300, random);
                fillWithSpecials(b.at(1), n, -20, 20, random);
            }
            for (const UnaryCase& c : kUnaryCases) {
                expectSameBitsOnBothPaths(got, n, c.name,
                                          [&](float* out) { c.optimised(a.at(1), out, n); });
            }
            for (const BinaryCase& c : kBinaryCases) {
                expectSameBitsOnBothPaths(
                    got, n, c.name, [&](float* out) { c.optimised(a.at(1), b.at(1), out, n); });
            }
        }
    }
    setActiveSimdLevel(saved);
}

// Runs a unary member on the value repeated over a row long enough to reach
// both the vector body and the one-at-a-time remainder.
std::vector<float> applyToRepeated(UnaryRow member, float value) {
    constexpr int64_t kLength = 16 + 7;
    AlignedRow<float> a(kLength), d(kLength);
    for (int64_t i = 0; i < kLength; ++i) a.at(0)[i] = value;
    member(a.at(0), d.at(0), kLength);
    return std::vector<float>(d.at(0), d.at(0) + kLength);
}

TEST(RowPrimitivesTest, SquareRootsOfZeroAndNegativeValues) {
    for (float v : applyToRepeated(rowSqrtAbs, 0.0f)) EXPECT_EQ(v, 0.0f);
    for (float v : applyToRepeated(rowSqrtAbs, -4.0f))
        EXPECT_NEAR(v, 2.0f, 2.0 * kEstimate.relative);
    const UnaryRow scaled = [](const float* a, float* d, int64_t n) {
        rowScaledSqrtAbs(a, d, 3.0f, n);
    };
    for (float v : applyToRepeated(scaled, 0.0f)) EXPECT_EQ(v, 0.0f);
    for (float v : applyToRepeated(scaled, -4.0f)) EXPECT_NEAR(v, 6.0f, 6.0 * kEstimate.relative);
    for (float v : applyToRepeated(rowReciprocalSqrtAbs, 0.0f)) {
        EXPECT_EQ(v, std::numeric_limits<float>::infinity());
    }
}

TEST(RowPrimitivesTest, ShrinkLeavesSmallRatiosAndDividesLargeOnes) {
    constexpr int64_t kLength = 16 + 5;
    AlignedRow<float> a(kLength), b(kLength), d(kLength);
    for (int64_t i = 0; i < kLength; ++i) {
        a.at(0)[i] = 6.0f;
        b.at(0)[i] = i % 2 == 0 ? 1.0f : -12.0f;
    }
    rowShrinkAboveThreshold(a.at(0), b.at(0), d.at(0), 2.0f, kLength);
    for (int64_t i = 0; i < kLength; ++i) {
        const float want = i % 2 == 0 ? 6.0f : 1.0f;
        EXPECT_NEAR(d.at(0)[i], want, want * kTwoEstimates.relative) << i;
    }
}

TEST(RowPrimitivesTest, AbsClearsOnlyTheSignBit) {
    AlignedRow<float> a(16), d(16);
    const float values[4] = {-0.0f, -3.5f, 2.25f, -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 16; ++i) a.at(0)[i] = values[i % 4];
    rowAbs(a.at(0), d.at(0), 16);
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::signbit(d.at(0)[i])) << i;
    EXPECT_EQ(d.at(0)[1], 3.5f);
    EXPECT_TRUE(std::isinf(d.at(0)[3]));
}

// ---- Reductions ----

void checkReductionsMatchReference() {
    std::mt19937 random(13);
    for (int64_t offset : kStartOffsets) {
        for (int64_t n : testLengths()) {
            AlignedRow<float> a(n);
            fillRandom(a.at(offset), n, -50, 250, random);
            const float* row = a.at(offset);
            float got = 0, want = 0;
            rowMean(row, &got, n);
            scalar::rowMean(row, &want, n);
            EXPECT_NEAR(got, want, 1e-5 * 250) << "rowMean n " << n;
            rowRmsDeviation(row, 100.0f, &got, n);
            scalar::rowRmsDeviation(row, 100.0f, &want, n);
            EXPECT_NEAR(got, want, 1e-5 * std::fabs(want) + 1e-6) << "rowRmsDeviation n " << n;
            int64_t count = -1, wantCount = -2;
            rowCountBelow(row, 100.0f, &count, n);
            scalar::rowCountBelow(row, 100.0f, &wantCount, n);
            EXPECT_EQ(count, wantCount) << "rowCountBelow n " << n;
            float low = 0, high = 0, wantLow = 0, wantHigh = 0;
            rowMinMax(row, &low, &high, n);
            scalar::rowMinMax(row, &wantLow, &wantHigh, n);
            EXPECT_EQ(low, wantLow) << "rowMinMax n " << n;
            EXPECT_EQ(high, wantHigh) << "rowMinMax n " << n;
        }
    }
}

TEST(RowPrimitivesTest, ReductionsMatchReference) {
    forEachSimdPath(checkReductionsMatchReference);
}

TEST(RowPrimitivesTest, ReductionsOfKnownRows) {
    const float row[5] = {1, 2, 3, 4, 10};
    float value = 0;
    rowMean(row, &value, 5);
    EXPECT_FLOAT_EQ(value, 4.0f);
    rowRmsDeviation(row, 4.0f, &value, 5);
    EXPECT_FLOAT_EQ(value, std::sqrt(50.0f / 5));
    int64_t count = 0;
    rowCountBelow(row, 3.0f, &count, 5);
    EXPECT_EQ(count, 2);
    // Samples equal to the limit are not counted, in the body or the remainder.
    const std::vector<float> equal(21, 3.0f);
    rowCountBelow(equal.data(), 3.0f, &count, 21);
    EXPECT_EQ(count, 0);
    float low = 0, high = 0;
    rowMinMax(row, &low, &high, 0);
    EXPECT_EQ(low, 3.4028235e38f);
    EXPECT_EQ(high, -3.4028235e38f);
    rowMean(row, &value, 0);
    EXPECT_EQ(value, 0.0f);
}

TEST(RowPrimitivesTest, MaxWithIndexPrefersLaterRowsAndIgnoresNegatives) {
    const float rows[4] = {1, 5, 3, 5};
    uint8_t index[2] = {9, 9};
    float max[2] = {};
    rowMaxWithIndex(rows, index, max, 2, 2, 2);
    EXPECT_EQ(max[0], 3.0f);
    EXPECT_EQ(max[1], 5.0f);
    EXPECT_EQ(index[0], 1);
    EXPECT_EQ(index[1], 1);

    const float negative[2] = {-1, -2};
    rowMaxWithIndex(negative, index, max, 1, 1, 2);
    EXPECT_EQ(max[0], 0.0f);
    EXPECT_EQ(index[0], 0);
}

void checkMaxWithIndexMatchesReference() {
    std::mt19937 random(14);
    for (int64_t rowCount : {1, 3, 255}) {
        for (int64_t n : {int64_t(0), int64_t(15), int64_t(16), int64_t(37), int64_t(70)}) {
            const int64_t stride = n + 3;
            std::vector<float> rows(static_cast<size_t>(stride * rowCount));
            // Few distinct values so that ties between rows are common.
            for (float& v : rows) v = static_cast<float>(int(random() % 9) - 2);
            std::vector<uint8_t> index(n + 1), wantIndex(n + 1);
            std::vector<float> max(n + 1), wantMax(n + 1);
            rowMaxWithIndex(rows.data(), index.data(), max.data(), n, stride, rowCount);
            scalar::rowMaxWithIndex(rows.data(), wantIndex.data(), wantMax.data(), n, stride,
                                    rowCount);
            ASSERT_TRUE(rowsEqual(index.data(), wantIndex.data(), n)) << rowCount;
            ASSERT_TRUE(rowsEqual(max.data(), wantMax.data(), n)) << rowCount;
        }
    }
}

TEST(RowPrimitivesTest, MaxWithIndexMatchesReference) {
    forEachSimdPath(checkMaxWithIndexMatchesReference);
}

// Earlier choices beyond the last row are bounded; ties keep the current
// best; the choices come back as the indexes they replace.
TEST(RowPrimitivesTest, MergeChoiceMatchesReference) {
    forEachSimdPath([] {
        std::mt19937 random(25);
        for (int64_t rowCount : {1, 3, 8}) {
            for (int64_t n : {int64_t(0), int64_t(7), int64_t(8), int64_t(37), int64_t(70)}) {
                const int64_t stride = n + 3;
                std::vector<float> rows(static_cast<size_t>(stride * rowCount));
                // Few distinct values so that ties are common.
                for (float& v : rows) v = float(int(random() % 5));
                std::vector<float> gain(n + 1), max(n + 1);
                for (float& g : gain) g = float(int(random() % 3)) * 0.5f - 0.5f;
                for (float& m : max) m = float(int(random() % 6));
                std::vector<uint8_t> choice(n + 1), index(n + 1);
                for (uint8_t& c : choice) c = uint8_t(random() % 12);  // some out of range
                for (uint8_t& k : index) k = uint8_t(random() % rowCount);
                std::vector<float> wantMax = max;
                std::vector<uint8_t> wantChoice = choice, wantIndex = index;
                rowMergeChoice(rows.data(), stride, rowCount, gain.data(), choice.data(),
                               index.data(), max.data(), n);
                scalar::rowMergeChoice(rows.data(), stride, rowCount, gain.data(),
                                       wantChoice.data(), wantIndex.data(), wantMax.data(), n);
                ASSERT_TRUE(rowsEqual(max.data(), wantMax.data(), n + 1)) << rowCount;
                ASSERT_TRUE(rowsEqual(index.data(), wantIndex.data(), n + 1)) << rowCount;
                ASSERT_TRUE(rowsEqual(choice.data(), wantChoice.data(), n + 1)) << rowCount;
            }
        }
    });
}

// Row r holds 1000 r + position, so every output names its row and column.
TEST(RowPrimitivesTest, SelectByIndexTakesEachSampleFromTheRowItsIndexNames) {
    forEachSimdPath([] {
        std::mt19937 random(24);
        for (int64_t rowCount : {1, 8, 255}) {
            for (int64_t n : {int64_t(0), int64_t(7), int64_t(8), int64_t(37), int64_t(70)}) {
                const int64_t stride = n + 5;
                std::vector<float> rows(static_cast<size_t>(stride * rowCount));
                for (int64_t r = 0; r < rowCount; ++r)
                    for (int64_t i = 0; i < stride; ++i) rows[r * stride + i] = float(1000 * r + i);
                std::vector<uint8_t> index(n + 1);
                for (uint8_t& k : index) k = uint8_t(random() % rowCount);
                std::vector<float> got(n + 1, -1.0f);
                rowSelectByIndex(rows.data(), stride, index.data(), got.data(), n);
                for (int64_t i = 0; i < n; ++i)
                    ASSERT_EQ(got[i], float(1000 * index[i] + i)) << "n " << n << " sample " << i;
                EXPECT_EQ(got[n], -1.0f);  // nothing past the row
            }
        }
    });
}

// ---- Sample-type members ----

TEST(RowPrimitivesTest, FloatToBytesRoundsHalfToEvenAndClamps) {
    const float in[] = {-0.4f,
                        0.5f,
                        1.5f,
                        2.5f,
                        127.5f,
                        254.5f,
                        255.4f,
                        -3.0f,
                        300.0f,
                        3e9f,
                        -3e9f,
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        0.49999997f,
                        1.0f,
                        200.7f};
    const uint8_t want[] = {0, 0, 2, 2, 128, 254, 255, 0, 255, 255, 0, 0, 255, 0, 1, 201};
    constexpr int kCount = sizeof want;
    // Twice over: once in the vector body, once in the remainder.
    float row[2 * kCount];
    uint8_t out[2 * kCount];
    for (int i = 0; i < 2 * kCount; ++i) row[i] = in[i % kCount];
    floatToBytes(row, out, kCount + 15);
    for (int i = 0; i < kCount + 15; ++i) EXPECT_EQ(out[i], want[i % kCount]) << in[i % kCount];
}

TEST(RowPrimitivesTest, DitheredStoreIndexesTheDitherRowModulo256) {
    // With a dither row holding its own indexes, each byte names the entry used.
    std::vector<float> dither(256);
    for (int k = 0; k < 256; ++k) dither[k] = static_cast<float>(k);
    std::vector<float> zeros(300, 0.0f);
    std::vector<uint8_t> out(300);
    for (int64_t offset : {0, 8, 248, 253, 3}) {
        floatToBytesDithered(zeros.data(), dither.data(), offset, out.data(), 300);
        for (int64_t i = 0; i < 300; ++i) {
            ASSERT_EQ(out[i], (offset + i) % 256) << "offset " << offset << " sample " << i;
        }
    }
}

void checkByteMembersMatchReference() {
    std::mt19937 random(15);
    std::vector<float> dither(256);
    fillRandom(dither.data(), 256, -63.0 / 256, 64.0 / 256, random);
    for (int64_t offset : kStartOffsets) {
        for (int64_t n : testLengths()) {
            AlignedRow<float> f(n), fGot(n), fWant(n);
            AlignedRow<uint8_t> a(n), b(n), got(n), want(n);
            AlignedRow<int16_t> words(n), wordsWant(n);
            // Many values near .5 so that tie handling is exercised.
            fillRandom(f.at(offset), n, -20, 280, random);
            for (int64_t i = 0; i < n; i += 3) f.at(offset)[i] = std::floor(f.at(offset)[i]) + 0.5f;
            fillRandomBytes(a.at(offset), n, random);
            fillRandomBytes(b.at(offset), n, random);
            const float* x = f.at(offset);

            floatToBytes(x, got.at(offset), n);
            scalar::floatToBytes(x, want.at(offset), n);
            ASSERT_TRUE(rowsEqual(got.at(offset), want.at(offset), n)) << "floatToBytes";
            floatToBytesScaled(x, 0.5f, got.at(offset), n);
            scalar::floatToBytesScaled(x, 0.5f, want.at(offset), n);
            ASSERT_TRUE(rowsEqual(got.at(offset), want.at(offset), n)) << "floatToBytesScaled";
            for (int64_t ditherOffset : {0, 136, 252}) {
                floatToBytesDithered(x, dither.data(), ditherOffset, got.at(offset), n);
                scalar::floatToBytesDithered(x, dither.data(), ditherOffset, want.at(offset), n);
                ASSERT_TRUE(rowsEqual(got.at(offset), want.at(offset), n)) << "dithered";
            }

            bytesToFloat(a.at(offset), fGot.at(offset), n);
            scalar::bytesToFloat(a.at(offset), fWant.at(offset), n);
            ASSERT_TRUE(rowsEqual(fGot.at(offset), fWant.at(offset), n)) << "bytesToFloat";
            bytesToFloatScaled(a.at(offset), 0.0038910506f, fGot.at(offset), n);
            scalar::bytesToFloatScaled(a.at(offset), 0.0038910506f, fWant.at(offset), n);
            ASSERT_TRUE(rowsEqual(fGot.at(offset), fWant.at(offset), n)) << "bytesToFloatScaled";

            scaleBytesTo16(a.at(offset), 257, words.at(offset), n);
            scalar::scaleBytesTo16(a.at(offset), 257, wordsWant.at(offset), n);
            ASSERT_TRUE(rowsEqual(words.at(offset), wordsWant.at(offset), n)) << "scaleBytesTo16";

            for (int64_t i = 0; i < n; ++i) b.at(offset)[i] = a.at(offset)[i] / 2;
            addBytes(a.at(offset), b.at(offset), got.at(offset), n);
            scalar::addBytes(a.at(offset), b.at(offset), want.at(offset), n);
            ASSERT_TRUE(rowsEqual(got.at(offset), want.at(offset), n)) << "addBytes";

            AlignedRow<uint16_t> sums(n);
            for (int64_t i = 0; i < n; ++i) {
                // Every divisor, and sums up to the largest, many of them halves.
                b.at(offset)[i] = uint8_t(1 + (i * 37 + n) % 255);
                const uint16_t k = uint16_t(random() % 258);
                sums.at(offset)[i] = i % 3 == 0
                                         ? uint16_t(std::min<int64_t>(
                                               65535, k * b.at(offset)[i] + b.at(offset)[i] / 2))
                                         : uint16_t(random() & 0xFFFF);
            }
            roundedQuotientsToBytes(sums.at(offset), b.at(offset), got.at(offset), n);
            scalar::roundedQuotientsToBytes(sums.at(offset), b.at(offset), want.at(offset), n);
            ASSERT_TRUE(rowsEqual(got.at(offset), want.at(offset), n)) << "roundedQuotients";

            // Start both accumulators alike; products wrap in 16 bits.
            fillRandom(words.at(offset), n, -30000, 30000, random);
            std::memcpy(wordsWant.at(offset), words.at(offset), n * sizeof(int16_t));
            accumulateByteProducts(a.at(offset), b.at(offset), words.at(offset), n);
            scalar::accumulateByteProducts(a.at(offset), b.at(offset), wordsWant.at(offset), n);
            ASSERT_TRUE(rowsEqual(words.at(offset), wordsWant.at(offset), n)) << "byteProducts";
        }
    }
}

TEST(RowPrimitivesTest, ByteMembersMatchReference) {
    forEachSimdPath(checkByteMembersMatchReference);
}

TEST(RowPrimitivesTest, SixteenBitArithmeticWraps) {
    const uint8_t a[16] = {255, 255, 2, 0, 255, 255, 2, 0, 255, 255, 2, 0, 255, 255, 2, 0};
    int16_t d[16];
    scaleBytesTo16(a, 257, d, 16);
    EXPECT_EQ(d[0], static_cast<int16_t>(65535));
    EXPECT_EQ(d[2], 514);
    int16_t acc[16] = {};
    acc[0] = 32767;
    accumulateByteProducts(a, a, acc, 16);
    EXPECT_EQ(acc[0], static_cast<int16_t>(uint16_t(32767 + 65025)));
    EXPECT_EQ(acc[2], 4);
}

TEST(RowPrimitivesTest, WeightedAndScaledProductMembersMatchReference) {
    std::mt19937 random(16);
    for (int64_t offset : kStartOffsets) {
        for (int64_t n : testLengths()) {
            AlignedRow<float> fa(n), fb(n), fc(n), got(n), want(n);
            AlignedRow<uint8_t> ba(n), bb(n), bc(n);
            AlignedRow<uint16_t> wa(n), wb(n), wc(n);
            fillRandom(fa.at(offset), n, 0, 255, random);
            fillRandom(fb.at(offset), n, 0, 255, random);
            fillRandom(fc.at(offset), n, 0, 255, random);
            fillRandomBytes(ba.at(offset), n, random);
            fillRandomBytes(bb.at(offset), n, random);
            fillRandomBytes(bc.at(offset), n, random);
            fillRandom(wa.at(offset), n, 0, 65535, random);
            fillRandom(wb.at(offset), n, 0, 65535, random);
            fillRandom(wc.at(offset), n, 0, 65535, random);
            // Relative to the largest term: the sums have no cancellation here.
            const Tolerance loose{0x1p-21, 1e-3};

            weightedSum3(fa.at(offset), fb.at(offset), fc.at(offset), 0.2989f, 0.5866f, 0.1145f,
                         got.at(offset), n);
            scalar::weightedSum3(fa.at(offset), fb.at(offset), fc.at(offset), 0.2989f, 0.5866f,
                                 0.1145f, want.at(offset), n);
            ASSERT_TRUE(rowsAgree(got.at(offset), want.at(offset), n, loose)) << "float";
            weightedSum3(ba.at(offset), bb.at(offset), bc.at(offset), 0.2989f, 0.5866f, 0.1145f,
                         got.at(offset), n);
            scalar::weightedSum3(ba.at(offset), bb.at(offset), bc.at(offset), 0.2989f, 0.5866f,
                                 0.1145f, want.at(offset), n);
            ASSERT_TRUE(rowsAgree(got.at(offset), want.at(offset), n, loose)) << "u8";
            weightedSum3(wa.at(offset), wb.at(offset), wc.at(offset), 0.0011675782f, 0.0022914063f,
                         0.00044726563f, got.at(offset), n);
            scalar::weightedSum3(wa.at(offset), wb.at(offset), wc.at(offset), 0.0011675782f,
                                 0.0022914063f, 0.00044726563f, want.at(offset), n);
            ASSERT_TRUE(rowsAgree(got.at(offset), want.at(offset), n, loose)) << "u16";

            std::memcpy(want.at(offset), fc.at(offset), n * sizeof(float));
            accumulateScaledProducts(wa.at(offset), fb.at(offset), fc.at(offset), n);
            scalar::accumulateScaledProducts(wa.at(offset), fb.at(offset), want.at(offset), n);
            ASSERT_TRUE(rowsAgree(fc.at(offset), want.at(offset), n, loose)) << "scaledProducts";
        }
    }
}

TEST(RowPrimitivesTest, RowCopyCopiesEveryByteForAnyStarts) {
    std::mt19937 random(17);
    std::vector<uint8_t> src(300), dst(300);
    fillRandomBytes(src.data(), 300, random);
    for (int64_t from : {0, 1, 16}) {
        for (int64_t to : {0, 3, 16}) {
            for (int64_t bytes : {0, 1, 15, 16, 63, 64, 65, 200}) {
                std::fill(dst.begin(), dst.end(), 0xAB);
                rowCopy(dst.data() + to, src.data() + from, bytes);
                ASSERT_EQ(std::memcmp(dst.data() + to, src.data() + from, bytes), 0);
                ASSERT_EQ(dst[to + bytes], 0xAB) << "wrote past the end";
            }
        }
    }
}

// ---- Spatial members ----

TEST(RowPrimitivesTest, BoxSumsOfRadiusOneReflectAtTheEnds) {
    const float row[3] = {1, 2, 3};
    float out[3] = {};
    scalar::boxSumLine(row, 1, out, 1, 3, 1, 1.0f);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 6.0f);
    EXPECT_EQ(out[2], 7.0f);

    // The same row three times over for the three-row member.
    const float rows[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
    float rowsOut[9] = {};
    boxSumRows3(rows, rowsOut, 1, 3, 1.0f, rows + 3, rowsOut + 3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rowsOut[i], out[i % 3]) << i;

    // As a column: four columns holding 1, 2, 3 downwards.
    float column[12], columnOut[12] = {};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) column[4 * y + x] = static_cast<float>(y + 1);
    }
    boxSumColumns4(column, columnOut, columnOut + 12, 4, 4, 12, 1.0f);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(columnOut[i], out[i / 4]) << i;
}

void checkBoxSumRowsAndColumnsMatchReference() {
    std::mt19937 random(18);
    struct Shape {
        int64_t width, height, radius;
    };
    const Shape shapes[] = {{8, 3, 0},    {9, 5, 1},    {13, 9, 4},   {40, 40, 3},
                            {12, 17, 11}, {67, 30, 16}, {300, 64, 32}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::Message()
                     << shape.width << "x" << shape.height << " r " << shape.radius);
        const int64_t stride = shape.width + 5;
        const int64_t samples = stride * shape.height;
        std::vector<float> src(samples), got(samples), want(samples);
        fillRandom(src.data(), samples, 0, 255, random);
        const Tolerance sums{1e-5, 2e-3 * (2 * shape.radius + 1)};

        boxSumRows3(src.data(), got.data(), shape.radius, stride, 1.0f, src.data() + shape.width,
                    got.data() + shape.width);
        scalar::boxSumRows3(src.data(), want.data(), shape.radius, stride, 1.0f,
                            src.data() + shape.width, want.data() + shape.width);
        for (int row = 0; row < 3; ++row) {
            ASSERT_TRUE(rowsAgree(got.data() + row * stride, want.data() + row * stride,
                                  shape.width, sums));
        }
        using ColumnStrip =
            void (*)(const float*, float*, float*, int64_t, int64_t, int64_t, float);
        struct StripCase {
            int64_t columns;
            ColumnStrip optimised, reference;
        };
        const StripCase strips[] = {{4, boxSumColumns4, scalar::boxSumColumns4},
                                    {8, boxSumColumns8, scalar::boxSumColumns8},
                                    {16, boxSumColumns16, scalar::boxSumColumns16}};
        for (const StripCase& strip : strips) {
            for (int64_t x = 0; x + strip.columns <= shape.width; x += strip.columns) {
                strip.optimised(src.data() + x, got.data() + x, got.data() + x + samples,
                                shape.radius * stride, stride, samples, 0.5f);
                strip.reference(src.data() + x, want.data() + x, want.data() + x + samples,
                                shape.radius * stride, stride, samples, 0.5f);
            }
            const int64_t covered = shape.width - shape.width % strip.columns;
            for (int64_t y = 0; y < shape.height; ++y) {
                ASSERT_TRUE(
                    rowsAgree(got.data() + y * stride, want.data() + y * stride, covered, sums))
                    << strip.columns << " columns, row " << y;
            }
        }
    }
}

TEST(RowPrimitivesTest, BoxSumRowsAndColumnsMatchReference) {
    forEachSimdPath(checkBoxSumRowsAndColumnsMatchReference);
}

// A strip of 16 is two strips of 8 to the bit, so plane filters give the same
// samples whichever strips cover their columns.
void checkSixteenColumnStripIsTwoStripsOfEight() {
    std::mt19937 random(29);
    const int64_t stride = 40, rows = 37;
    std::vector<float> src(stride * rows), wide(stride * rows, 0.0f), narrow(stride * rows, 0.0f);
    fillRandom(src.data(), int64_t(src.size()), 0, 255, random);
    for (int64_t r : {1, 3, 9}) {
        const int64_t samples = rows * stride;
        const float weight = 1.0f / float(2 * r + 1);
        boxSumColumns16(src.data() + 3, wide.data() + 3, wide.data() + 3 + samples, r * stride,
                        stride, samples, weight);
        for (int64_t half : {3, 11}) {
            boxSumColumns8(src.data() + half, narrow.data() + half, narrow.data() + half + samples,
                           r * stride, stride, samples, weight);
        }
        ASSERT_EQ(wide, narrow) << "radius " << r;
    }
}

TEST(RowPrimitivesTest, SixteenColumnStripIsTwoStripsOfEight) {
    forEachSimdPath(checkSixteenColumnStripIsTwoStripsOfEight);
}

// The three-row box sums give the SSE2 path's bits on every path, over
// widths that leave every remainder after the vector body.
TEST(RowPrimitivesTest, BoxSumRowsAreTheSameBitsOnEveryPath) {
    std::mt19937 random(30);
    for (int64_t width : {2, 5, 9, 12, 17, 40, 67, 301}) {
        for (int64_t r : {1, 2, 4, 7, 16}) {
            if (r >= width) continue;
            const int64_t stride = width + 3;
            std::vector<float> src(3 * stride), want(3 * stride, -1.0f);
            fillRandom(src.data(), 3 * stride, -50, 255, random);
            const float s = 1.0f / float(2 * r + 1);
            const SimdLevel saved = setActiveSimdLevel(SimdLevel::sse2);
            boxSumRows3(src.data(), want.data(), r, stride, s, src.data() + width,
                        want.data() + width);
            setActiveSimdLevel(saved);
            forEachSimdPath([&] {
                SCOPED_TRACE(::testing::Message() << "width " << width << " r " << r);
                std::vector<float> got(3 * stride, -1.0f);
                boxSumRows3(src.data(), got.data(), r, stride, s, src.data() + width,
                            got.data() + width);
                ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
            });
        }
    }
}

void checkThreeTapSumMatchesReference() {
    std::mt19937 random(19);
    for (int64_t n = 12; n <= 68; n += 4) {
        std::vector<float> src(n), got(n + 1, -1.0f), want(n);
        fillRandom(src.data(), n, 0, 255, random);
        boxSum3Taps(src.data(), got.data(), n, 1.0f / 3);
        scalar::boxSum3Taps(src.data(), want.data(), n, 1.0f / 3);
        ASSERT_TRUE(rowsAgree(got.data(), want.data(), n, kRounding));
        ASSERT_EQ(got[n], -1.0f) << "wrote past the end";
    }
}

TEST(RowPrimitivesTest, ThreeTapSumMatchesReference) {
    forEachSimdPath(checkThreeTapSumMatchesReference);
}

TEST(RowPrimitivesTest, Average2x2MatchesReferenceAndIgnoresAnOddLastSample) {
    std::mt19937 random(20);
    for (int64_t n : testLengths()) {
        std::vector<float> src(2 * n + 1), got(n / 2 + 1, -1.0f), want(n / 2 + 1, -1.0f);
        fillRandom(src.data(), 2 * n, 0, 255, random);
        rowAverage2x2(src.data(), got.data(), n);
        scalar::rowAverage2x2(src.data(), want.data(), n);
        ASSERT_TRUE(rowsAgree(got.data(), want.data(), n / 2, kRounding));
        ASSERT_EQ(got[n / 2], -1.0f) << "wrote past n / 2";
    }
    const float twoRows[6] = {1, 3, 100, 5, 7, 200};
    float out[2] = {0, -1};
    rowAverage2x2(twoRows, out, 3);
    EXPECT_EQ(out[0], 4.0f);
    EXPECT_EQ(out[1], -1.0f);
}

TEST(RowPrimitivesTest, Average2x2GivesTheSameBitsOnEveryPath) {
    if (detectedSimdLevel() < SimdLevel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    const SimdLevel saved = activeSimdLevel();
    std::mt19937 random(23);
    for (int64_t n = 0; n < 70; ++n) {
        AlignedRow<float> src(2 * n), got[2] = {AlignedRow<float>(n), AlignedRow<float>(n)};
        fillWithSpecials(src.at(1), 2 * n, -300, 300, random);
        for (int path = 0; path < 2; ++path) {
            setActiveSimdLevel(path == 0 ? SimdLevel::sse2 : SimdLevel::avx2);
            rowAverage2x2(src.at(1), got[path].at(1), n);
        }
        for (int64_t j = 0; j < n / 2; ++j) {
            const float x = got[0].at(1)[j], y = got[1].at(1)[j];
            EXPECT_TRUE(std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)))
                << "n " << n << " output " << j;
        }
    }
    setActiveSimdLevel(saved);
}

TEST(RowPrimitivesTest, ExpandStripDoublesWithQuarterWeights) {
    const float strip[6] = {-100, 0, 4, 8, 12, 100};
    float out[16] = {};
    expandStrip2x(strip + 1, out, 6, 1, 8, 1, 1);
    const float edges[8] = {0, 1, 3, 5, 7, 9, 11, 12};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], edges[i % 8]) << i;
    expandStrip2x(strip + 1, out, 6, 1, 8, 0, 0);
    EXPECT_EQ(out[0], -25.0f);
    EXPECT_EQ(out[7], 34.0f);
}

void checkExpandStripMatchesReference() {
    std::mt19937 random(21);
    for (int64_t rows : {1, 2, 5, 12}) {
        for (int edges = 0; edges < 4; ++edges) {
            const int64_t srcStride = 7;
            std::vector<float> src(srcStride * rows + 2);
            fillRandom(src.data(), int64_t(src.size()), 0, 255, random);
            const int64_t dstStride = 9;
            std::vector<float> got(dstStride * 2 * rows), want(dstStride * 2 * rows);
            const uint8_t left = edges & 1, right = (edges >> 1) & 1;
            expandStrip2x(src.data() + 1, got.data(), srcStride, rows, dstStride, left, right);
            scalar::expandStrip2x(src.data() + 1, want.data(), srcStride, rows, dstStride, left,
                                  right);
            ASSERT_TRUE(rowsAgree(got.data(), want.data(), int64_t(got.size()), kRounding))
                << "rows " << rows << " edges " << edges;
        }
    }
}

TEST(RowPrimitivesTest, ExpandStripMatchesReference) {
    forEachSimdPath(checkExpandStripMatchesReference);
}

// The AVX2 paths repeat the SSE2 paths' operations lane by lane: the same
// bits, so that a frame does not depend on the processor it ran on.
TEST(RowPrimitivesTest, AvxPathsGiveTheSseBits) {
    if (detectedSimdLevel() < SimdLevel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(22);
    const SimdLevel saved = activeSimdLevel();
    std::vector<float> src(64 * 70), out[2];
    fillRandom(src.data(), int64_t(src.size()), -20, 275, random);
    std::vector<uint8_t> bytes(67);
    for (uint8_t& b : bytes) b = uint8_t(random() % 256);
    int64_t counts[2] = {};
    for (int path = 0; path < 2; ++path) {
        setActiveSimdLevel(path == 0 ? SimdLevel::sse2 : SimdLevel::avx2);
        std::vector<float>& o = out[path];
        o.assign(3 * src.size(), 0.0f);
        int64_t at = 8192;
        for (int64_t n : {8, 9, 10, 11, 12, 15, 16, 17, 24, 32, 63, 1027}) {
            boxSum3Taps(src.data(), o.data() + at, n, 1.0f / 3);
            at += n;
            int64_t count = 0;
            rowCountBelow(src.data() + 1, 100.0f, &count, n);
            counts[path] += count * n;
        }
        for (int64_t x = 0; x + 8 <= 64; x += 8) {
            boxSumColumns8(src.data() + x, o.data() + 2048 + x, nullptr, 5 * 64, 64, 64 * 30,
                           1.0f / 11);
        }
        // Columns shorter than twice the radius mirror at both ends at once.
        const int64_t radii[] = {20, 3};
        for (int64_t k = 0; k < 2; ++k) {
            float* column = o.data() + 9500 + 16 * k;
            boxSumColumns16(src.data() + 16 * k, column, column + 64 * 30, radii[k] * 64, 64,
                            64 * 30, 1.0f / float(2 * radii[k] + 1));
        }
        std::vector<uint8_t> index(67);
        bytesToFloat(bytes.data(), o.data() + 6000, 67);
        rowMaxWithIndex(src.data(), index.data(), o.data() + 6100, 67, 70, 9);
        for (size_t i = 0; i < index.size(); ++i) o[6200 + i] = index[i];
        expandStrip2x(src.data() + 1, o.data() + 4096, 7, 20, 9, 0, 1);
        expandStrip2x(src.data() + 3, o.data() + 4500, 7, 20, 9, 1, 0);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)), 0);
    setActiveSimdLevel(saved);
}

}  // namespace
}  // namespace lumora
