#include "engine/kernels/BandRuleKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"

namespace lumora {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lengths below one vector group, every remainder of 16, and a long row.
std::vector<int64_t> testLengths() {
    std::vector<int64_t> lengths;
    for (int64_t n = 0; n < 50; ++n) lengths.push_back(n);
    lengths.push_back(1027);
    return lengths;
}

// Random values in [lo, hi] with, where asked, zeros of both signs,
// infinities, NaN and subnormals in every fifth sample.
std::vector<float> randomRow(int64_t n, float lo, float hi, bool specials, std::mt19937& random) {
    constexpr float kSpecials[] = {0.0f, -0.0f, kInf, -kInf, kNaN, 1e-40f, -2e-39f, 3e38f};
    std::uniform_real_distribution<float> uniform(lo, hi);
    std::vector<float> row(size_t(n) + 1);
    for (float& v : row) v = uniform(random);
    if (specials) {
        for (int64_t i = 0; i < n; i += 5) row[size_t(i)] = kSpecials[random() % 8];
    }
    return row;
}

// The same bits, where both are not NaN: which NaN an operation with two
// NaN operands passes on depends on the order the compiler gives them.
bool sameValue(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

::testing::AssertionResult sameBits(const std::vector<float>& got, const std::vector<float>& want,
                                    const char* what) {
    for (size_t i = 0; i < got.size(); ++i) {
        if (!sameValue(got[i], want[i])) {
            return ::testing::AssertionFailure()
                   << what << " sample " << i << ": " << got[i] << " instead of " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// Runs check(n, specials, random) for every length, with and without
// special values, on every SIMD path.
template <class Check>
void forEveryRow(Check check) {
    forEachSimdPath([&] {
        std::mt19937 random(5);
        for (int64_t n : testLengths()) {
            for (bool specials : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "n " << n << (specials ? " specials" : ""));
                check(n, specials, random);
            }
        }
    });
}

TEST(BandRuleKernelsTest, RampProductsGiveTheBitsOfTheirSequence) {
    forEveryRow([](int64_t n, bool specials, std::mt19937& random) {
        const Ramp ramp{-2.0f / 3.0f, 2.5f};
        const std::vector<float> x = randomRow(n, -1, 6, specials, random);
        const std::vector<float> y = randomRow(n, -50, 50, specials, random);
        for (bool rampSecond : {false, true}) {
            std::vector<float> got(x.size()), want(x.size());
            rowRampProduct(x.data(), y.data(), got.data(), ramp, rampSecond, n);
            rowRampProductSequence(x.data(), y.data(), want.data(), ramp, rampSecond, n);
            ASSERT_TRUE(sameBits(got, want, rampSecond ? "y * ramp" : "ramp * y"));
            // Over one of the sources.
            std::vector<float> inPlace = y;
            rowRampProduct(x.data(), inPlace.data(), inPlace.data(), ramp, rampSecond, n);
            inPlace.back() = got.back();
            ASSERT_TRUE(sameBits(inPlace, got, "in place"));
        }
    });
}

TEST(BandRuleKernelsTest, ResidualJudgementGivesTheBitsOfItsSequence) {
    forEveryRow([](int64_t n, bool specials, std::mt19937& random) {
        const Ramp ramp{-2.0f / 1.7f, 2.5f};
        const std::vector<float> e = randomRow(n, 0, 3, specials, random);
        const std::vector<float> directional = randomRow(n, 0, 1, specials, random);
        const std::vector<float> residual = randomRow(n, -20, 20, specials, random);
        const std::vector<float> noise = randomRow(n, -20, 20, specials, random);
        for (bool smooth : {false, true}) {
            std::vector<float> got = noise, want = noise;
            judgeResidualRow(e.data(), directional.data(), residual.data(), got.data(), ramp,
                             smooth, n);
            judgeResidualRowSequence(e.data(), directional.data(), residual.data(), want.data(),
                                     ramp, smooth, n);
            ASSERT_TRUE(sameBits(got, want, smooth ? "smoothed" : "plain"));
        }
    });
}

// Strength and response rows of count directions, stride samples apart.
struct DirectionRows {
    int64_t stride;
    std::vector<float> strengths, responses;
};

DirectionRows directionRows(int64_t n, int64_t count, bool specials, std::mt19937& random) {
    DirectionRows rows{n + 5, {}, {}};
    for (int64_t j = 0; j < count; ++j) {
        const std::vector<float> s = randomRow(rows.stride, -0.2f, 2, specials, random);
        const std::vector<float> r = randomRow(rows.stride, -30, 30, specials, random);
        rows.strengths.insert(rows.strengths.end(), s.begin(), s.end() - 1);
        rows.responses.insert(rows.responses.end(), r.begin(), r.end() - 1);
    }
    return rows;
}

struct ChoiceOutputs {
    std::vector<float> residual, directional, noise, confidence;
    std::vector<uint8_t> choice;
};

TEST(BandRuleKernelsTest, DirectionChoiceGivesTheBitsOfItsSequence) {
    forEveryRow([](int64_t n, bool specials, std::mt19937& random) {
        for (int64_t count : {1, 4, 8}) {
            const DirectionRows rows = directionRows(n, count, specials, random);
            const std::vector<float> clipped = randomRow(n, -30, 30, specials, random);
            const std::vector<float> confidence = randomRow(n, 0, 1, specials, random);
            // Coarser choices, some beyond the directions there are.
            std::vector<uint8_t> choice(size_t(n) + 1);
            for (uint8_t& c : choice) c = uint8_t(random() % 4 == 0 ? random() : random() % count);
            // 0: no coarser choice; 1: merged at level 0; 2: merged, confidence updated.
            for (int merge = 0; merge < 3; ++merge) {
                SCOPED_TRACE(::testing::Message() << count << " directions, merge " << merge);
                ChoiceOutputs out[2];
                for (int fused = 0; fused < 2; ++fused) {
                    ChoiceOutputs& o = out[fused];
                    o.residual = o.directional = o.noise = std::vector<float>(choice.size());
                    o.confidence = confidence;
                    o.choice = choice;
                    std::vector<uint8_t> index(choice.size());
                    std::vector<float> max(choice.size());
                    DirectionChoice c{rows.strengths.data(),
                                      rows.responses.data(),
                                      rows.stride,
                                      count,
                                      clipped.data(),
                                      Ramp{-2.0f / 1.3f, 2.5f},
                                      merge > 0 ? o.confidence.data() : nullptr,
                                      merge > 0 ? o.choice.data() : nullptr,
                                      merge == 2,
                                      index.data(),
                                      max.data(),
                                      o.residual.data(),
                                      count == 4 ? nullptr : o.directional.data(),
                                      o.noise.data()};
                    if (fused == 1) {
                        chooseDirections(c, n);
                    } else {
                        chooseDirectionsSequence(c, n);
                    }
                }
                ASSERT_TRUE(sameBits(out[1].residual, out[0].residual, "residual"));
                ASSERT_TRUE(sameBits(out[1].directional, out[0].directional, "directional"));
                ASSERT_TRUE(sameBits(out[1].noise, out[0].noise, "noise"));
                ASSERT_TRUE(sameBits(out[1].confidence, out[0].confidence, "confidence"));
                ASSERT_EQ(out[1].choice, out[0].choice);
            }
        }
    });
}

TEST(BandRuleKernelsTest, CorrectionGivesTheBitsOfItsSequence) {
    struct Case {
        float amount, weight, sharpening;
        bool aggressive;
    };
    const Case cases[] = {
        {0.8f, 0.0f, 1.0f, false},  // reduction and conservative sharpening
        {0.8f, 0.0f, 1.5f, true},   // aggressive sharpening
        {0.6f, 0.4f, 0.0f, false},  // temporal weight, no sharpening
        {0.6f, 0.4f, 0.7f, false},  // both
        {1.0f, 0.4f, 0.0f, false},  // full reduction ignores the weight
    };
    forEveryRow([&](int64_t n, bool specials, std::mt19937& random) {
        const std::vector<float> estimate = randomRow(n, -20, 20, specials, random);
        const std::vector<float> noise = randomRow(n, 0.1f, 8, specials, random);
        const std::vector<float> z = randomRow(n, -30, 30, specials, random);
        const std::vector<float> amplitude = randomRow(n, 0, 20, specials, random);
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << "amount " << k.amount << " weight " << k.weight
                                              << " sharpening " << k.sharpening);
            CorrectionTerms t{estimate.data(),
                              noise.data(),
                              z.data(),
                              amplitude.data(),
                              k.amount,
                              (1.0f - k.amount) * k.weight,
                              k.weight > 0.0f && k.amount != 1.0f,
                              k.sharpening,
                              k.aggressive,
                              0.0001f};
            std::vector<float> got(estimate.size()), want(estimate.size());
            correctionRow(t, got.data(), n);
            correctionRowSequence(t, want.data(), n);
            ASSERT_TRUE(sameBits(got, want, "correction"));
        }
    });
}

}  // namespace
}  // namespace lumora
