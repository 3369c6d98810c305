/*
 * Edits the tables of noise level by brightness bin: merges measurements in, fills gaps with
 * estimates and keeps one undo copy. The flags of an entry steer the flow. addMeasurement writes
 * measured entries; fitChannel fits curves through the usable ones and writes the results through
 * setLevel into replaceable entries. Estimates are not accepted as fit input, so completing a
 * table again works from the same measurements. No edit here saves the undo step itself, so a
 * caller that wants one calls saveUndo first.
 */
#include "profiles/NoiseLevelTableEdits.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

constexpr float kTooHighLevel = 3.0f;

// A new measurement in mmKeepLarger mode must beat an entry that holds one.
bool isOccupied(const NoiseLevelEntry& entry) {
    // Unlike holdsUsableMeasurement this ignores tooHigh: a measured 3.5 still defends its bin
    // against a later 2.0, although the fit will not use it.
    return entry.measurementCount != 0 && !entry.estimated && !entry.clippedMeasurement;
}

void writeMeasurement(NoiseLevelEntry& entry, float v, const float factors[4], bool clipped) {
    entry.level = v;
    std::copy(factors, factors + 4, entry.bandFactors);
    entry.measurementCount = 1;
    entry.estimated = 0;
    entry.tooHigh = v > kTooHighLevel ? 1 : 0;
    entry.clippedMeasurement = clipped ? 1 : 0;
}

bool isReplaceable(const NoiseLevelEntry& entry, bool overwriteEstimated) {
    // A clipped or too high measurement is not usable and not estimated, so it gives way to an
    // estimate even without overwriteEstimated.
    return !holdsUsableMeasurement(entry) && (overwriteEstimated || !entry.estimated);
}

void writeEstimateIfReplaceable(NoiseLevelEntry& entry, double v, bool overwriteEstimated) {
    if (isReplaceable(entry, overwriteEstimated)) setLevel(entry, static_cast<float>(v));
}

// x^k by repeated squaring, k >= 0.
double power(double x, int64_t k) {
    double result = 1.0;
    // For k = 5 (binary 101) the result takes x and then x^4. k = 0 gives 1 even for x = 0, which
    // the constant term needs at bin 0.
    while (k > 0) {
        if (k & 1) result *= x;
        x *= x;
        k >>= 1;
    }
    return result;
}

// The two-coefficient line through points i and j.
void fitLine(const float* x, const float* y, int64_t i, int64_t j, double (&line)[2]) {
    const float xs[2] = {x[i], x[j]};
    const float ys[2] = {y[i], y[j]};
    fitPolynomial(xs, ys, 2, line, 2);
}

bool allFinite(const float* values, int64_t n) {
    return std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
}

}  // namespace

int brightnessBin(float x) {
    const float t = (x + 16.0f) / 32.0f;
    if (!(t >= 0.0f)) return 0;  // negative or NaN
    // Clamped while still a float, since converting a value beyond the range of int is undefined.
    // Brightness 100 gives 3.625 and so bin 3; 255 gives about 8.47 and bin 8.
    if (t >= float(kBrightnessBins - 1)) return kBrightnessBins - 1;
    return static_cast<int>(t);
}

void setLevel(NoiseLevelEntry& entry, float v) {
    entry.level = v;
    std::fill(entry.bandFactors, entry.bandFactors + 4, 1.0f);
    entry.measurementCount = 0;
    entry.estimated = 1;
    entry.tooHigh = v > kTooHighLevel ? 1 : 0;
}

bool holdsUsableMeasurement(const NoiseLevelEntry& entry) {
    return entry.measurementCount != 0 && !entry.estimated && !entry.clippedMeasurement &&
           !entry.tooHigh && std::isfinite(entry.level);
}

void saveUndo(NoiseLevelTables& tables) {
    std::copy(&tables.tables[0][0], &tables.tables[0][0] + kLevelPlanes * kBrightnessBins,
              &tables.undoTables[0][0]);
    tables.undoAvailable = 1;
}

void undo(NoiseLevelTables& tables) {
    // undoAvailable is not tested here, so the caller must know that a saved copy exists. The
    // replaced tables are not kept, so there is no redo.
    std::copy(&tables.undoTables[0][0], &tables.undoTables[0][0] + kLevelPlanes * kBrightnessBins,
              &tables.tables[0][0]);
    tables.undoAvailable = 0;
}

void autoComplete(NoiseLevelTables& tables, bool overwriteEstimated) {
    for (NoiseLevelTable& table : tables.tables) fitChannel(table, overwriteEstimated);
}

void fitChannel(NoiseLevelTable& table, bool overwriteEstimated) {
    float x[kBrightnessBins];
    float y[kBrightnessBins];
    int64_t n = 0;
    for (int bin = 0; bin < kBrightnessBins; ++bin) {
        if (!holdsUsableMeasurement(table[bin])) continue;
        x[n] = static_cast<float>(bin);
        y[n] = table[bin].level;
        ++n;
    }
    if (n == 0) return;
    if (n == 1) {
        // The measured bin itself is not replaceable, so it keeps its own band factors.
        for (NoiseLevelEntry& entry : table)
            writeEstimateIfReplaceable(entry, y[0], overwriteEstimated);
        return;
    }
    // Bins were collected in ascending order, so the ends of x are the outermost measured bins.
    const int first = static_cast<int>(x[0]);
    const int last = static_cast<int>(x[n - 1]);

    double curve[3];
    const int64_t curveCoefficients = n >= 3 ? 3 : 2;
    fitPolynomial(x, y, n, curve, curveCoefficients);
    double lower[2];
    double upper[2];
    fitLine(x, y, 0, 1, lower);
    fitLine(x, y, n - 2, n - 1, upper);

    for (int bin = 0; bin < kBrightnessBins; ++bin) {
        double v;
        if (bin < first) {
            v = evaluatePolynomial(bin, lower, 2);
        } else if (bin > last) {
            v = evaluatePolynomial(bin, upper, 2);
        } else {
            v = evaluatePolynomial(bin, curve, curveCoefficients);
        }
        // Levels 0.5 and 1.0 in bins 2 and 3 give a line that reaches -0.5 at bin 0, which is
        // stored as 0.
        writeEstimateIfReplaceable(table[bin], std::max(0.0, v), overwriteEstimated);
    }
}

void addMeasurement(NoiseLevelTables& tables, const float level[3], const float factors[3][4],
                    const float brightness[3], const bool clipped[3]) {
    for (int c = 0; c < kLevelPlanes; ++c) {
        // A non-finite value would poison the engine's noise tables.
        if (!std::isfinite(level[c]) || !std::isfinite(brightness[c]) ||
            !allFinite(factors[c], 4)) {
            continue;
        }
        NoiseLevelEntry& entry = tables.tables[c][brightnessBin(brightness[c])];
        // Against an occupied entry of 1.2 in mmKeepLarger mode, 1.0, an equal 1.2 and a clipped
        // 1.5 are dropped, while an unclipped 1.5 replaces it. In any other mode the new
        // measurement overwrites the entry; nothing is averaged.
        const bool keep = tables.mergeMode == mmKeepLarger && isOccupied(entry) &&
                          (level[c] <= entry.level || clipped[c]);
        if (!keep) writeMeasurement(entry, level[c], factors[c], clipped[c]);
    }
}

// Builds the normal equations, a[i][k] = sum of x^(i + k) and b[i] = sum of y x^i, and solves
// them. Points (2, 1.0) and (3, 1.4) with m = 2 give a = {2, 5; 5, 13}, b = {2.4, 6.2} and
// determinant 1, hence 0.2 + 0.4x.
void fitPolynomial(const float* x, const float* y, int64_t n, double* coefficients, int64_t m) {
    double b[kMaxPolynomialCoefficients] = {};
    PolynomialMatrix a = {};
    for (int64_t p = 0; p < n; ++p) {
        const double xp = x[p];
        for (int64_t i = 0; i < m; ++i) {
            b[i] += y[p] * power(xp, i);
            for (int64_t k = 0; k < m; ++k) a[i][k] += power(xp, i + k);
        }
    }
    // This divides each coefficient below, so it must not be 0. fitChannel ensures that with
    // distinct bins and no more coefficients than points.
    const double d = matrixDeterminant(a, m);
    for (int64_t i = 0; i < m; ++i) {
        PolynomialMatrix replaced;
        std::copy(&a[0][0], &a[0][0] + kMaxPolynomialCoefficients * kMaxPolynomialCoefficients,
                  &replaced[0][0]);
        for (int64_t row = 0; row < m; ++row) replaced[row][i] = b[row];
        coefficients[i] = matrixDeterminant(replaced, m) / d;
    }
}

double matrixDeterminant(const PolynomialMatrix& matrix, int64_t m) {
    if (m < 1) return 0.0;
    if (m == 1) return matrix[0][0];
    double sum = 0.0;
    // Expands along the first column: each minor drops row j and column 0, and the signs alternate
    // from plus. The recursion ends at a single element.
    for (int64_t j = 0; j < m; ++j) {
        PolynomialMatrix minor = {};
        for (int64_t row = 0, to = 0; row < m; ++row) {
            if (row == j) continue;
            for (int64_t col = 1; col < m; ++col) minor[to][col - 1] = matrix[row][col];
            ++to;
        }
        const double sign = (j % 2 == 0) ? 1.0 : -1.0;
        sum += sign * matrix[j][0] * matrixDeterminant(minor, m - 1);
    }
    return sum;
}

double evaluatePolynomial(double x, const double* coefficients, int64_t m) {
    double sum = 0.0;
    for (int64_t i = 0; i < m; ++i) sum += coefficients[i] * power(x, i);
    return sum;
}

}  // namespace lumora
