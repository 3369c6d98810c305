#pragma once

#include <cstdint>

#include "engine/NoiseProfile.h"

namespace lumora {

// Operations on a profile's noise level tables: brightness bins, single-entry
// edits, merging measurements, one undo step and Auto Complete, which fills
// the bins without a usable measurement from a least-squares polynomial.
// None of them recomputes the profile checksum.

// One table: the entries of one plane by brightness bin.
using NoiseLevelTable = NoiseLevelEntry[kBrightnessBins];

// Largest matrix the polynomial fit works with (coefficients up to x^5).
constexpr int64_t kMaxPolynomialCoefficients = 6;
using PolynomialMatrix = double[kMaxPolynomialCoefficients][kMaxPolynomialCoefficients];

// Bin 0..8 of a brightness on the 0..255 scale: (x + 16) / 32 truncated and
// clamped, so bin k covers [32k - 16, 32k + 16). NaN falls into bin 0.
int brightnessBin(float x);

// Writes v as an estimate: factors 1, unmeasured, flagged estimated,
// tooHigh = v > 3; the clipped flag stays.
void setLevel(NoiseLevelEntry& entry, float v);

// True when the entry holds a measurement a fit may rely on: measured, not
// estimated, not clipped, not too high, and a finite level.
bool holdsUsableMeasurement(const NoiseLevelEntry& entry);

// The undo step shared by fine-tuning, block-wise fine-tuning and Auto Complete.
void saveUndo(NoiseLevelTables& tables);
void undo(NoiseLevelTables& tables);

// fitChannel on the R, G and B tables in that order.
void autoComplete(NoiseLevelTables& tables, bool overwriteEstimated);

// Fills the replaceable entries of one table (no usable measurement and,
// unless overwriteEstimated, not estimated) from the usable ones: a quadratic
// (a line for two points) between the first and last measured bin, the lines
// through the outermost two measured points beyond them; values below 0 are
// written as 0. One measured bin is copied everywhere; none changes nothing.
void fitChannel(NoiseLevelTable& table, bool overwriteEstimated);

// Merges one measurement per plane into the bin of that plane's brightness
// with the tables' merge mode. A plane whose level or factors are not finite
// counts as unmeasured and leaves its table alone.
void addMeasurement(NoiseLevelTables& tables, const float level[3], const float factors[3][4],
                    const float brightness[3], const bool clipped[3]);

// Least-squares polynomial with m <= 6 coefficients through n points;
// coefficient i multiplies x^i. Cramer's rule, so the x must give a regular
// system (distinct values, at least m of them).
void fitPolynomial(const float* x, const float* y, int64_t n, double* coefficients, int64_t m);

// Determinant of the leading m x m part of matrix; 0 for m < 1.
double matrixDeterminant(const PolynomialMatrix& matrix, int64_t m);

// Sum of coefficients[i] x^i for i < m.
double evaluatePolynomial(double x, const double* coefficients, int64_t m);

}  // namespace lumora
