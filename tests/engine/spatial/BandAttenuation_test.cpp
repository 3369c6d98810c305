#include "engine/spatial/BandAttenuation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "engine/ChannelFilterParameters.h"
#include "engine/NoiseProfile.h"
#include "engine/PyramidReference.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/spatial/DirectionalLineFilter.h"

namespace lumora {
namespace {

ChannelFilterParameters quietParameters(int64_t directionSet) {
    ChannelFilterParameters p{};
    for (int k = 0; k < 4; ++k) p.noiseThresholds[k] = 1.6f;
    p.bandCount = 4;
    p.directionSet = directionSet;
    return p;
}

PlaneStatistics statisticsOf(float value) {
    PlaneStatistics stats;
    for (float& v : stats.values) v = value;
    return stats;
}

std::vector<float> noisyBand(int64_t n, float sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, sigma);
    std::vector<float> band(static_cast<size_t>(n));
    for (float& v : band) v = normal(random);
    return band;
}

// One call of the rule with its windows; confidence and direction start at
// the given values.
struct Window {
    int64_t columns, rows;
    std::vector<float> band, noise, correction, confidence;
    std::vector<uint8_t> direction;

    Window(int64_t c, int64_t r, std::vector<float> b, float noiseLevel)
        : columns(c),
          rows(r),
          band(std::move(b)),
          noise(size_t(c * r), noiseLevel),
          correction(size_t(c * r), -999.0f),
          confidence(size_t(c * r), 0.0f),
          direction(size_t(c * r), 0) {}

    void run(int64_t level, const ChannelFilterParameters& p, const PlaneStatistics& stats) {
        GrowingMemoryStack stack;
        attenuateBandWindow(band.data(), correction.data(), noise.data(), columns, rows, level, p,
                            stats, confidence.data(), direction.data(), stack);
        EXPECT_EQ(stack.frameDepth(), 0);
    }
};

TEST(BandAttenuationTest, DirectionSetsHoldTheAxesDiagonalsAndHalfAngles) {
    EXPECT_EQ(directionSets[0].directionCount, 0);
    EXPECT_EQ(directionSets[1].directionCount, 4);
    EXPECT_EQ(directionSets[1].lineHalfLength, 3);
    EXPECT_EQ(directionSets[2].directionCount, 8);
    EXPECT_EQ(directionSets[2].lineHalfLength, 4);
    const double pi = 3.14159265358979323846;
    const double angles[] = {0,
                             pi / 2,
                             pi / 4,
                             3 * pi / 4,
                             std::atan(0.5),
                             pi / 2 + std::atan(0.5),
                             std::atan(2.0),
                             pi - std::atan(0.5)};
    const int cross[] = {1, 0, 3, 2, 1, 0, 0, 1};
    const int second[] = {-1, -1, -1, -1, 0, 1, 1, 0};
    for (int set = 1; set <= 2; ++set) {
        for (int i = 0; i < directionSets[set].directionCount; ++i) {
            const LineDirection& d = directionSets[set].directions[i];
            EXPECT_EQ(d.angle, float(angles[i])) << set << "/" << i;
            EXPECT_EQ(d.crossDirection, cross[i]);
            EXPECT_EQ(d.secondDirection, second[i]);
            EXPECT_EQ(d.secondHalfLength, 1);
        }
    }
}

TEST(BandAttenuationTest, IsotropicSetRemovesFlatNoiseAndKeepsStrongAmplitude) {
    // Left half weak noise, right half a strong pattern; S = 2 cancels.
    const int64_t w = 24, h = 16;
    std::vector<float> band = noisyBand(w * h, 0.5f, 7);
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = w / 2; c < w; ++c) band[r * w + c] = ((r + c) % 2 ? 40.0f : -40.0f);
    }
    Window window(w, h, band, 2.0f);
    ChannelFilterParameters p = quietParameters(0);
    p.reductionAmounts[1] = 1.0f;
    const PlaneStatistics stats = statisticsOf(1.0f);
    window.run(1, p, stats);

    // C = -Ramp(A, s t) x B, with A the 3 x 3 RMS of Z = B / S.
    reference::Plane squares(band.size());
    for (size_t i = 0; i < band.size(); ++i) {
        const double z = band[i] / (2.0 + 0.0001);
        squares[i] = z * z;
    }
    const reference::Plane box = reference::boxMean(squares, w, h, 1);
    const double q = 1.0 * (1.6 + 0.0001);
    for (size_t i = 0; i < band.size(); ++i) {
        const double ramp = std::clamp(2.5 - 2.0 * std::sqrt(box[i]) / q, 0.0, 1.0);
        ASSERT_NEAR(window.correction[i], -ramp * band[i], 2e-3 * (1 + std::fabs(band[i])))
            << "at " << i;
    }
    EXPECT_FLOAT_EQ(window.correction[h / 2 * w + w - 2], 0.0f);  // strong: kept
}

TEST(BandAttenuationTest, ZeroAmountWithoutTemporalWeightOrSharpeningCorrectsNothing) {
    for (int64_t set = 0; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.highResolution = 1;
        p.secondaryNoiseTest = 1;
        p.smoothEdges = 1;
        Window window(19, 13, noisyBand(19 * 13, 3.0f, 11), 1.5f);
        window.run(2, p, statisticsOf(0.8f));
        for (float c : window.correction) ASSERT_EQ(c, 0.0f) << "set " << set;
    }
}

TEST(BandAttenuationTest, ZeroBandPicksTheLastDirectionAndCorrectsNothing) {
    for (int64_t set = 1; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.highResolution = 1;
        p.reductionAmounts[1] = 1.0f;
        Window window(12, 10, std::vector<float>(120, 0.0f), 1.0f);
        std::fill(window.confidence.begin(), window.confidence.end(), 0.5f);
        window.run(1, p, statisticsOf(1.0f));
        for (size_t i = 0; i < 120; ++i) {
            ASSERT_EQ(window.correction[i], 0.0f);
            ASSERT_EQ(window.direction[i], directionSets[set].directionCount - 1);
            ASSERT_EQ(window.confidence[i], 0.0f);  // 1 - Ramp(0, t)
        }
    }
}

TEST(BandAttenuationTest, LineAlongASetDirectionStaysInTheBand) {
    // A vertical line far above the noise thresholds in weak noise.
    const int64_t w = 21, h = 21, lineColumn = 10;
    std::vector<float> band = noisyBand(w * h, 0.3f, 5);
    for (int64_t r = 0; r < h; ++r) band[r * w + lineColumn] = 30.0f;
    for (int64_t set = 1; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.reductionAmounts[0] = 1.0f;
        p.highResolution = 1;
        Window window(w, h, band, 1.0f);
        window.run(0, p, statisticsOf(1.0f));
        for (int64_t r = 4; r < h - 4; ++r) {
            const int64_t i = r * w + lineColumn;
            EXPECT_EQ(window.direction[i], 1) << "vertical wins, row " << r;
            EXPECT_LT(std::fabs(window.correction[i]), 0.3f) << "row " << r;
        }
        // Away from the line the weak noise is removed for the most part.
        double before = 0, after = 0;
        for (int64_t r = 0; r < h; ++r) {
            for (int64_t c = 0; c < 5; ++c) {
                const double b = band[r * w + c];
                before += b * b;
                after += (b + window.correction[r * w + c]) * (b + window.correction[r * w + c]);
            }
        }
        EXPECT_LT(after, 0.25 * before) << "set " << set;
    }
}

TEST(BandAttenuationTest, TemporalWeightCapsTheKeptNoise) {
    // N = Z throughout (huge noise scale); S is w on the left, 4w on the right.
    const int64_t w = 16, h = 8;
    const float weight = 0.5f;
    std::vector<float> band = noisyBand(w * h, 1.0f, 3);
    Window window(w, h, band, weight);
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = w / 2; c < w; ++c) window.noise[r * w + c] = 4 * weight;
    }
    ChannelFilterParameters p = quietParameters(0);
    p.reductionAmounts[0] = 0.5f;
    p.temporalWeight = weight;
    window.run(0, p, statisticsOf(1e6f));
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = 0; c < w; ++c) {
            const int64_t i = r * w + c;
            const double expected = (c < w / 2 ? -0.5 : -0.875) * band[i];
            ASSERT_NEAR(window.correction[i], expected, 2e-3 * (1 + std::fabs(band[i])));
        }
    }
}

TEST(BandAttenuationTest, ConservativeSharpeningStaysWithinTheLocalAmplitude) {
    // Noise scale tiny: nothing counts as noise, so the correction is sh x G x S.
    const int64_t w = 18, h = 14;
    const float sh = 1.5f, s = 2.0f;
    std::vector<float> band = noisyBand(w * h, 10.0f, 9);
    band[5 * w + 5] = 400.0f;  // a spike far above its neighbourhood
    Window window(w, h, band, s);
    ChannelFilterParameters p = quietParameters(0);
    p.sharpeningAmounts[0] = sh;
    window.run(0, p, statisticsOf(1e-6f));
    reference::Plane squares(band.size());
    for (size_t i = 0; i < band.size(); ++i) {
        squares[i] = std::pow(band[i] / (s + 0.0001), 2);
    }
    const reference::Plane box = reference::boxMean(squares, w, h, 1);
    for (size_t i = 0; i < band.size(); ++i) {
        const double g = window.correction[i] / (sh * s);
        const double limit = (std::sqrt(box[i]) + 0.0001) / (sh + 1);
        ASSERT_LE(std::fabs(g), limit * 1.003 + 1e-6) << "at " << i;
    }
}

// Windows of edge tiles shrink to a few samples at the coarse levels, below
// the line half-lengths: every size must stay inside its planes and finite.
TEST(BandAttenuationTest, EveryWindowSizeDownToOneSampleGivesFiniteCorrections) {
    for (int64_t set = 0; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.highResolution = 1;
        p.secondaryNoiseTest = 1;
        p.smoothEdges = 1;
        p.temporalWeight = 0.4f;
        for (int k = 0; k < 4; ++k) {
            p.reductionAmounts[k] = 0.8f;
            p.sharpeningAmounts[k] = 0.3f;
        }
        for (int64_t columns = 1; columns <= 11; ++columns) {
            for (int64_t rows = 1; rows <= 11; ++rows) {
                Window window(columns, rows, noisyBand(columns * rows, 2.0f, uint32_t(rows)), 1.0f);
                window.noise[0] = 0.0f;  // a zero noise level divides by the regulariser
                window.run(3, p, statisticsOf(1.0f));
                for (size_t i = 0; i < window.correction.size(); ++i) {
                    ASSERT_TRUE(std::isfinite(window.correction[i]))
                        << "set " << set << " " << columns << " x " << rows << " at " << i;
                    ASSERT_TRUE(std::isfinite(window.confidence[i]));
                    ASSERT_LT(window.direction[i],
                              std::max<int64_t>(1, directionSets[set].directionCount));
                }
            }
        }
    }
}

// ---- The directional path written out from its definition ----

namespace ref = reference;
using ref::Plane;

double rampOf(double x, double q) {
    return std::clamp(2.5 - 2.0 * x / q, 0.0, 1.0);
}

double shrinkOf(double x, double y, double q) {
    return x / std::max(1.0, std::fabs(y) / q);
}

// The directional box mean of a plane, through the line filter that has its
// own tests.
struct Lines {
    int64_t w, h;
    DirectionalLineFilter filters[DirectionSet::kMaxDirections];

    Lines(int64_t columns, int64_t rows, const DirectionSet& set) : w(columns), h(rows) {
        for (int64_t i = 0; i < set.directionCount; ++i) {
            setupDirectionalLineFilter(filters[i], w, h, set.directions[i].angle);
        }
    }
    Plane line(int64_t i, int64_t half, const Plane& x) const {
        std::vector<float> in(x.begin(), x.end()), out(x.size());
        applyDirectionalLineFilter(filters[i], in.data(), out.data(), half);
        return Plane(out.begin(), out.end());
    }
    Plane rms(int64_t half, const Plane& x) const {
        Plane squares(x.size());
        for (size_t p = 0; p < x.size(); ++p) squares[p] = x[p] * x[p];
        Plane box = ref::boxMean(squares, w, h, half);
        for (double& v : box) v = std::sqrt(std::fabs(v));
        return box;
    }
};

struct RuleInputs {
    int64_t columns, rows, level;
    std::vector<float> band, noise, confidence;
    std::vector<uint8_t> direction;
};

// Correction, confidence and direction out of the rule for sets 1 and 2.
struct RuleResult {
    Plane correction, confidence;
    std::vector<uint8_t> direction;
};

RuleResult referenceDirectionalRule(const RuleInputs& in, const ChannelFilterParameters& p,
                                    const PlaneStatistics& ps) {
    const int D = int(p.directionSet);
    const int k = int(in.level);
    const DirectionSet& set = directionSets[D];
    const int64_t count = set.directionCount;
    const size_t n = in.band.size();
    const Lines lines(in.columns, in.rows, set);
    const double t = double(p.noiseThresholds[k]) + 0.0001;
    const double s = ps[PlaneStatistics::bandPeakWord(k)];

    Plane z(n), zc(n);
    for (size_t q = 0; q < n; ++q) z[q] = in.band[q] / (in.noise[q] + 0.0001);
    const Plane a = lines.rms(1, z);
    for (size_t q = 0; q < n; ++q) zc[q] = shrinkOf(z[q], a[q], 3 * s * t);

    std::vector<Plane> r(static_cast<size_t>(count));
    std::vector<Plane> m(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const LineDirection& d = set.directions[i];
        const Plane mean = lines.line(i, set.lineHalfLength, zc);
        Plane shrunk(n);
        for (size_t q = 0; q < n; ++q) shrunk[q] = shrinkOf(zc[q], zc[q] - mean[q], 0.5 * s * t);
        r[i] = lines.line(i, set.lineHalfLength, shrunk);
        if (d.secondDirection != -1) r[i] = lines.line(d.secondDirection, 1, r[i]);
        Plane energy(n);
        for (size_t q = 0; q < n; ++q) energy[q] = r[i][q] * r[i][q];
        energy = lines.line(d.crossDirection, 1, energy);
        m[i].resize(n);
        const double peak = ps[PlaneStatistics::directionalPeakWord(D, k, int(i))];
        for (size_t q = 0; q < n; ++q) m[i][q] = std::sqrt(std::fabs(energy[q])) / peak;
    }

    RuleResult out{Plane(n), Plane(in.confidence.begin(), in.confidence.end()), in.direction};
    Plane selected(n), residual(n), directional(n), noise(n);
    for (size_t q = 0; q < n; ++q) {
        double best = 0.0;
        int64_t index = 0;
        for (int64_t i = 0; i < count; ++i) {
            if (m[i][q] >= best) {
                best = m[i][q];
                index = i;
            }
        }
        if (p.highResolution == 1) {
            const double c0 = rampOf(best, t);
            const double boost = in.confidence[q] * c0;
            if (k > 0) out.confidence[q] = 1.0 - c0;
            const int64_t coarser = in.direction[q];
            out.direction[q] = uint8_t(index);
            const double v = (boost + 1.0) * m[coarser][q];
            if (v > best) {
                best = v;
                index = coarser;
            }
        }
        selected[q] = r[index][q];
        residual[q] = zc[q] - selected[q];
        directional[q] = rampOf(best, t);
        noise[q] = directional[q] * selected[q];
    }
    Plane e = lines.rms(1, residual);
    for (size_t q = 0; q < n; ++q) {
        if (p.smoothEdges == 1) e[q] *= (directional[q] + 1.0) / 2.0;
        noise[q] += rampOf(e[q], ps[PlaneStatistics::residualPeakWord(D, k)] * t) * residual[q];
    }
    if (p.secondaryNoiseTest == 1) {
        Plane shrunk(n);
        for (size_t q = 0; q < n; ++q) shrunk[q] = shrinkOf(residual[q], a[q], s * t);
        const Plane wide = lines.rms(4, shrunk);
        for (size_t q = 0; q < n; ++q) {
            noise[q] *= rampOf(wide[q], ps[PlaneStatistics::coarseResidualPeakWord(D, k)] * t);
        }
    }
    const double amount = p.reductionAmounts[k];
    const double weight = p.temporalWeight;
    const double sh = p.sharpeningAmounts[k];
    for (size_t q = 0; q < n; ++q) {
        double c = -amount * noise[q];
        if (weight > 0.0 && amount != 1.0) {
            c = noise[q] * std::clamp((1.0 - amount) * weight / in.noise[q] - 1.0, -1.0, -amount);
        }
        if (sh != 0.0) {
            double g = z[q] - noise[q];
            if (p.aggressiveSharpening == 0) {
                g = g / std::max(1.0, (sh + 1.0) * std::fabs(g) / (a[q] + 0.0001));
            }
            c += sh * g;
        }
        out.correction[q] = c * in.noise[q];
    }
    return out;
}

// Noise a little above the thresholds with a few lines across it, on a noise
// level that varies between 0.2 and 2, so that every ramp of the rule works
// inside its slope somewhere.
RuleInputs directionalInputs(int64_t level, uint32_t seed) {
    const int64_t w = 40, h = 32;
    RuleInputs in{w, h, level, {}, {}, {}, {}};
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = 0; c < w; ++c) {
            const float s = 0.2f + 1.8f * float(c) / float(w - 1);
            float z = 1.3f * normal(random);
            if (c == 9 || r == 20) z += 2.5f;              // a column and a row
            if (std::abs(c - 2 * r) <= 0) z += 3.0f;       // a steep line
            if (std::abs(2 * c - r - 40) <= 1) z += 2.0f;  // a shallow one
            in.band.push_back(z * s);
            in.noise.push_back(s);
            in.confidence.push_back(uniform(random));
        }
    }
    in.direction.resize(in.band.size());
    for (uint8_t& d : in.direction) d = uint8_t(random() % 8);
    return in;
}

// Band, directional, residual and coarse residual peaks all differ, so that
// a rule reading the wrong one shows.
PlaneStatistics directionalStatistics() {
    PlaneStatistics ps;
    for (int D = 1; D <= 2; ++D) {
        for (int k = 0; k < 4; ++k) {
            ps[PlaneStatistics::bandPeakWord(k)] = 1.0f;
            for (int i = 0; i < 8; ++i) {
                ps[PlaneStatistics::directionalPeakWord(D, k, i)] = 0.3f + 0.02f * float(i);
            }
            ps[PlaneStatistics::residualPeakWord(D, k)] = 0.9f;
            ps[PlaneStatistics::coarseResidualPeakWord(D, k)] = 0.7f;
        }
    }
    return ps;
}

TEST(BandAttenuationTest, DirectionalPathFollowsItsDefinition) {
    struct Case {
        const char* what;
        int64_t set, level;
        int smoothEdges, secondaryTest, highResolution;
        float amount, temporalWeight, sharpening;
    };
    const Case cases[] = {
        {"plain, full removal", 2, 0, 0, 0, 0, 1.0f, 0.0f, 0.0f},
        {"smooth edges", 2, 1, 1, 0, 0, 1.0f, 0.0f, 0.0f},
        {"secondary test", 2, 0, 0, 1, 0, 0.8f, 0.0f, 0.0f},
        {"secondary test, four directions", 1, 2, 0, 1, 0, 1.0f, 0.0f, 0.0f},
        {"coarser band's choice", 2, 1, 0, 0, 1, 1.0f, 0.0f, 0.0f},
        {"coarser band's choice, four directions", 1, 2, 1, 0, 1, 0.9f, 0.0f, 0.0f},
        {"temporal weight above and below the noise", 2, 0, 0, 0, 0, 0.5f, 0.6f, 0.0f},
        {"everything with sharpening", 2, 1, 1, 1, 1, 0.7f, 0.4f, 0.5f},
    };
    const PlaneStatistics ps = directionalStatistics();
    for (const Case& c : cases) {
        ChannelFilterParameters p = quietParameters(c.set);
        p.smoothEdges = c.smoothEdges;
        p.secondaryNoiseTest = c.secondaryTest;
        p.highResolution = c.highResolution;
        p.reductionAmounts[c.level] = c.amount;
        p.temporalWeight = c.temporalWeight;
        p.sharpeningAmounts[c.level] = c.sharpening;
        RuleInputs in = directionalInputs(c.level, 17);
        for (uint8_t& d : in.direction) d = uint8_t(d % directionSets[c.set].directionCount);
        const RuleResult expected = referenceDirectionalRule(in, p, ps);

        Window window(in.columns, in.rows, in.band, 1.0f);
        window.noise = in.noise;
        window.confidence = in.confidence;
        window.direction = in.direction;
        window.run(c.level, p, ps);

        // The vector path's estimates of square roots and reciprocals may
        // tip a near tie between two directions: a few samples may differ.
        size_t off = 0, inSlope = 0;
        for (size_t q = 0; q < in.band.size(); ++q) {
            const double tolerance = 0.01 * (in.noise[q] + std::fabs(expected.correction[q]));
            if (std::fabs(window.correction[q] - expected.correction[q]) > tolerance) ++off;
            if (expected.correction[q] != 0.0 &&
                std::fabs(expected.correction[q]) < 0.95 * std::fabs(in.band[q])) {
                ++inSlope;
            }
        }
        EXPECT_LE(off, in.band.size() / 100) << c.what;
        EXPECT_GT(inSlope, in.band.size() / 5) << c.what << ": the ramps are not exercised";
        if (c.highResolution == 1) {
            size_t confidenceOff = 0, directionOff = 0;
            for (size_t q = 0; q < in.band.size(); ++q) {
                if (std::fabs(window.confidence[q] - expected.confidence[q]) > 0.01) {
                    ++confidenceOff;
                }
                if (window.direction[q] != expected.direction[q]) ++directionOff;
            }
            EXPECT_LE(confidenceOff, in.band.size() / 100) << c.what;
            EXPECT_LE(directionOff, in.band.size() / 100) << c.what;
        }
    }
}

}  // namespace
}  // namespace lumora
