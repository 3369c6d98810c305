#include "profiles/NoiseLevelTableEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace lumora {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

NoiseLevelEntry measured(float level) {
    NoiseLevelEntry e;
    e.level = level;
    e.measurementCount = 1;
    return e;
}

NoiseLevelEntry estimate(float level) {
    NoiseLevelEntry e;
    setLevel(e, level);
    return e;
}

bool sameTables(const NoiseLevelTables& a, const NoiseLevelTables& b) {
    return std::memcmp(a.tables, b.tables, sizeof(a.tables)) == 0;
}

TEST(NoiseLevelTableEditsTest, BrightnessBinsCoverHalfOpenRangesAndClamp) {
    const struct {
        float x;
        int bin;
    } cases[] = {{15.99f, 0}, {16.0f, 1},  {47.99f, 1}, {48.0f, 2},   {239.99f, 7},
                 {240.0f, 8}, {255.0f, 8}, {-5.0f, 0},  {-100.0f, 0}, {1e30f, 8},
                 {kInf, 8},   {-kInf, 0},  {kNaN, 0}};
    for (const auto& c : cases) EXPECT_EQ(brightnessBin(c.x), c.bin) << c.x;
}

TEST(NoiseLevelTableEditsTest, SetLevelWritesAnEstimateAndKeepsTheClippedFlag) {
    NoiseLevelEntry e = measured(1.0f);
    e.bandFactors[2] = 0.3f;
    e.clippedMeasurement = 1;
    setLevel(e, 3.5f);
    EXPECT_EQ(e.level, 3.5f);
    EXPECT_EQ(e.bandFactors[2], 1.0f);
    EXPECT_EQ(e.measurementCount, 0);
    EXPECT_EQ(e.estimated, 1);
    EXPECT_EQ(e.tooHigh, 1);
    EXPECT_EQ(e.clippedMeasurement, 1);
    setLevel(e, 3.0f);
    EXPECT_EQ(e.tooHigh, 0);
}

TEST(NoiseLevelTableEditsTest, OneMeasurementFillsTheWholeTable) {
    NoiseLevelTables t;
    t.tables[0][3] = measured(1.4f);
    t.tables[0][6] = estimate(2.0f);  // hand edit, overwritten on request
    autoComplete(t, true);
    for (int bin = 0; bin < kBrightnessBins; ++bin) {
        EXPECT_FLOAT_EQ(t.tables[0][bin].level, 1.4f) << bin;
        EXPECT_EQ(t.tables[0][bin].estimated, bin == 3 ? 0 : 1) << bin;
    }
    // Tables without measurements stay as they are.
    EXPECT_EQ(t.tables[1][0].estimated, 0);
    EXPECT_EQ(t.tables[1][0].level, 1.0f);
}

TEST(NoiseLevelTableEditsTest, TwoMeasurementsExtendTheirLineAndClampAtZero) {
    NoiseLevelEntry rising[kBrightnessBins];
    rising[2] = measured(1.0f);
    rising[5] = measured(1.6f);
    fitChannel(rising, true);
    for (int bin = 0; bin < kBrightnessBins; ++bin) {
        EXPECT_NEAR(rising[bin].level, 1.0 + 0.2 * (bin - 2), 1e-6) << bin;
    }

    NoiseLevelEntry falling[kBrightnessBins];
    falling[2] = measured(2.0f);
    falling[5] = measured(0.5f);
    fitChannel(falling, true);
    const float expected[kBrightnessBins] = {3.0f, 2.5f, 2.0f, 1.5f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    for (int bin = 0; bin < kBrightnessBins; ++bin) {
        EXPECT_NEAR(falling[bin].level, expected[bin], 1e-6) << bin;
    }
    EXPECT_EQ(falling[0].tooHigh, 0);  // exactly 3.0 is not too high
}

TEST(NoiseLevelTableEditsTest, ThreeMeasurementsUseAQuadraticInsideAndEndLinesOutside) {
    // y = 1 + x^2 / 10 through bins 1, 4, 7 is fitted exactly inside.
    NoiseLevelEntry table[kBrightnessBins];
    for (int bin : {1, 4, 7}) table[bin] = measured(1.0f + bin * bin / 10.0f);
    fitChannel(table, false);
    for (int bin = 1; bin <= 7; ++bin) EXPECT_NEAR(table[bin].level, 1.0 + bin * bin / 10.0, 1e-5);
    // Below: the line through bins 1 and 4 (slope 0.5); above: through 4 and 7 (slope 1.1).
    EXPECT_NEAR(table[0].level, 1.1 - 0.5, 1e-5);
    EXPECT_NEAR(table[8].level, 5.9 + 1.1, 1e-5);
}

TEST(NoiseLevelTableEditsTest, OnlyUsableMeasurementsAnchorTheFit) {
    NoiseLevelEntry table[kBrightnessBins];
    table[1] = measured(1.0f);
    table[2] = measured(9.0f);
    table[2].clippedMeasurement = 1;
    table[3] = measured(4.0f);
    table[3].tooHigh = 1;
    table[4] = measured(kNaN);  // a damaged entry neither anchors nor survives
    table[5] = measured(2.0f);
    table[7] = estimate(5.0f);  // hand edit kept without overwriteEstimated
    fitChannel(table, false);
    for (int bin : {2, 3, 4}) {
        EXPECT_NEAR(table[bin].level, 1.0 + 0.25 * (bin - 1), 1e-6) << bin;
        EXPECT_EQ(table[bin].estimated, 1) << bin;
    }
    EXPECT_EQ(table[7].level, 5.0f);
    EXPECT_NEAR(table[8].level, 2.75f, 1e-6);
}

TEST(NoiseLevelTableEditsTest, KeepLargerMergeRules) {
    NoiseLevelTables t;
    t.mergeMode = mmKeepLarger;
    t.tables[0][4] = measured(1.5f);  // occupied
    t.tables[1][4] = estimate(1.5f);  // estimated: not occupied
    t.tables[2][4] = measured(1.5f);
    t.tables[2][4].clippedMeasurement = 1;  // clipped: not occupied
    const float factors[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    const float brightness[3] = {128, 128, 128};

    const float larger[3] = {2.0f, 1.0f, 1.0f};
    const bool clipped[3] = {true, true, true};
    addMeasurement(t, larger, factors, brightness, clipped);
    EXPECT_EQ(t.tables[0][4].level, 1.5f);  // a clipped measurement never replaces
    EXPECT_EQ(t.tables[1][4].level, 1.0f);
    EXPECT_EQ(t.tables[1][4].clippedMeasurement, 1);
    EXPECT_EQ(t.tables[2][4].level, 1.0f);

    const bool unclipped[3] = {false, false, false};
    const float smaller[3] = {1.2f, 1.0f, 1.0f};
    addMeasurement(t, smaller, factors, brightness, unclipped);
    EXPECT_EQ(t.tables[0][4].level, 1.5f);
    addMeasurement(t, larger, factors, brightness, unclipped);
    EXPECT_EQ(t.tables[0][4].level, 2.0f);
    EXPECT_EQ(t.tables[0][4].measurementCount, 1);

    t.mergeMode = mmReplace;
    addMeasurement(t, smaller, factors, brightness, clipped);
    EXPECT_EQ(t.tables[0][4].level, 1.2f);
    EXPECT_EQ(t.tables[0][4].clippedMeasurement, 1);
}

TEST(NoiseLevelTableEditsTest, MeasurementFiledUnderEachPlanesBinWithItsFactors) {
    NoiseLevelTables t;
    const float level[3] = {0.8f, 3.2f, 1.1f};
    const float factors[3][4] = {{1, 2, 3, 4}, {1, 1, 1, 1}, {0.5f, 1, 1, 1}};
    const float brightness[3] = {10, 100, 250};
    const bool clipped[3] = {false, false, false};
    addMeasurement(t, level, factors, brightness, clipped);
    EXPECT_EQ(t.tables[0][0].level, 0.8f);
    EXPECT_EQ(t.tables[0][0].bandFactors[3], 4.0f);
    EXPECT_EQ(t.tables[1][3].tooHigh, 1);
    EXPECT_EQ(t.tables[2][8].bandFactors[0], 0.5f);
    EXPECT_EQ(t.tables[2][8].measurementCount, 1);
}

TEST(NoiseLevelTableEditsTest, NonFiniteMeasurementLeavesItsPlaneUnmeasured) {
    NoiseLevelTables t;
    const NoiseLevelTables before = t;
    const float level[3] = {kNaN, 1.3f, 1.3f};
    const float factors[3][4] = {{1, 1, 1, 1}, {1, kInf, 1, 1}, {1, 1, 1, 1}};
    const float brightness[3] = {128, 128, kNaN};
    const bool clipped[3] = {false, false, false};
    addMeasurement(t, level, factors, brightness, clipped);
    EXPECT_TRUE(sameTables(t, before));
}

TEST(NoiseLevelTableEditsTest, UndoRestoresTheSavedTablesExactly) {
    NoiseLevelTables t;
    t.tables[1][2] = measured(1.3f);
    t.tables[1][6] = measured(0.7f);
    const NoiseLevelTables before = t;
    saveUndo(t);
    autoComplete(t, true);
    EXPECT_FALSE(sameTables(t, before));
    EXPECT_EQ(t.undoAvailable, 1);
    undo(t);
    EXPECT_TRUE(sameTables(t, before));
    EXPECT_EQ(t.undoAvailable, 0);
    undo(t);
    EXPECT_TRUE(sameTables(t, before));
}

TEST(NoiseLevelTableEditsTest, NumericRoutines) {
    const PolynomialMatrix m = {{2, 0, 1}, {1, 3, 2}, {1, 1, 1}};
    EXPECT_DOUBLE_EQ(matrixDeterminant(m, 3), 2 * (3 - 2) - 0 + 1 * (1 - 3));
    EXPECT_DOUBLE_EQ(matrixDeterminant(m, 2), 6.0);
    EXPECT_DOUBLE_EQ(matrixDeterminant(m, 1), 2.0);
    EXPECT_DOUBLE_EQ(matrixDeterminant(m, 0), 0.0);

    // x = 0 contributes x^0 = 1 to the sums.
    const float x[4] = {0, 1, 2, 3};
    const float y[4] = {1, 0, 5, 16};  // 1 - 4x + 3x^2
    double c[3];
    fitPolynomial(x, y, 4, c, 3);
    EXPECT_NEAR(c[0], 1.0, 1e-9);
    EXPECT_NEAR(c[1], -4.0, 1e-9);
    EXPECT_NEAR(c[2], 3.0, 1e-9);
    EXPECT_DOUBLE_EQ(evaluatePolynomial(2.0, c, 1), c[0]);
    EXPECT_NEAR(evaluatePolynomial(5.0, c, 3), 56.0, 1e-8);
}

}  // namespace
}  // namespace lumora
