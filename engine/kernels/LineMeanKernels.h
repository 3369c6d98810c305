#pragma once

#include <cstdint>

namespace lumora {

// Most lines one call of lineBoxMeansOfReciprocals works on side by side.
constexpr int64_t kMaxLineLanes = 64;

// The reciprocals of the windows of lineBoxMeansOfReciprocals: row p of
// table (lanes doubles) holds, for each lane whose range covers p,
// 1 / (the size of its window at p cut to its range), divided as the
// reference divides; 0 elsewhere.
// table: length x lanes doubles.
void lineWindowReciprocals(int64_t lanes, int64_t length, const int32_t* first, const int32_t* last,
                           int64_t n, double* table);

// Running box means of `lanes` digital lines at once (a multiple of 4, at
// most kMaxLineLanes), the lines' samples interleaved: in holds rows of
// `lanes` floats (row p: position p of every lane), rows 0 .. length + n
// readable; out receives rows 0 .. length - 1. Lane j covers positions
// first[j] .. last[j] (inside 0 .. length - 1); in is zero everywhere else,
// and out there is left undefined. At position p a lane gets the mean of
// its positions p - n .. p + n cut to its own range, summed in double
// precision as a running sum that adds the entering sample and then removes
// the leaving one, multiplied by 1 / (window size) from the table of
// lineWindowReciprocals (which spares every division) and rounded once to
// float. Lanes no longer than 2n get such means too (callers average those
// whole). Every path gives the same bits as scalar::lineBoxMeans.
void lineBoxMeansOfReciprocals(const float* in, float* out, int64_t lanes, int64_t length,
                               const int32_t* first, const int32_t* last, int64_t n,
                               const double* reciprocals);

// Lanes of lineBoxMeansOfReciprocals' layout no longer than 2n get their
// whole mean at each of their positions: the sum of their samples in order in double
// precision (from +0), divided by their count, rounded once to float. Only
// the groups of four lanes starting at the groupCount lanes in groups are
// looked at; out is left as it is for the other lanes.
void shortLineMeans(const float* in, float* out, int64_t lanes, const int32_t* first,
                    const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount);

// The paths, for tests; the functions above pick one through
// activeSimdLevel().
void shortLineMeansSse2(const float* in, float* out, int64_t lanes, const int32_t* first,
                        const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount);
void shortLineMeansAvx2(const float* in, float* out, int64_t lanes, const int32_t* first,
                        const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount);
void lineBoxMeansOfReciprocalsSse2(const float* in, float* out, int64_t lanes, int64_t length,
                                   const int32_t* first, const int32_t* last, int64_t n,
                                   const double* reciprocals);
void lineBoxMeansOfReciprocalsAvx2(const float* in, float* out, int64_t lanes, int64_t length,
                                   const int32_t* first, const int32_t* last, int64_t n,
                                   const double* reciprocals);

// Running sums of many lines at once, one double per line, fed a plane row
// at a time where each sample of the row belongs to the next line. add:
// sums[i] += row[i]; subtract: sums[i] -= row[i]; means: row[i] = (float)
// (sums[i] * reciprocal); advance: the three in one pass, in the order
// mean, add entering[i], subtract leaving[i]; shrunkMeans: means of lines
// i that cover positions first[i] .. last[i] of a window from windowStart
// to windowEnd, each sum times 1 / (the size of the window's part inside
// the line). Element by element, so every path gives the same bits.
struct LineSumKernels {
    void (*add)(double* sums, const float* row, int64_t count);
    void (*subtract)(double* sums, const float* row, int64_t count);
    void (*means)(const double* sums, double reciprocal, float* row, int64_t count);
    void (*advance)(double* sums, double reciprocal, float* row, const float* entering,
                    const float* leaving, int64_t count);
    void (*shrunkMeans)(const double* sums, const int32_t* first, const int32_t* last,
                        int64_t windowStart, int64_t windowEnd, float* row, int64_t count);
};

// The kernels of the path activeSimdLevel() picks, looked up once for many
// rows.
LineSumKernels activeLineSumKernels();

// The paths, for tests.
void addRowToLineSumsSse2(double* sums, const float* row, int64_t count);
void addRowToLineSumsAvx2(double* sums, const float* row, int64_t count);
void subtractRowFromLineSumsSse2(double* sums, const float* row, int64_t count);
void subtractRowFromLineSumsAvx2(double* sums, const float* row, int64_t count);
void lineSumsToMeansSse2(const double* sums, double reciprocal, float* row, int64_t count);
void lineSumsToMeansAvx2(const double* sums, double reciprocal, float* row, int64_t count);
void shrunkLineMeansSse2(const double* sums, const int32_t* first, const int32_t* last,
                         int64_t windowStart, int64_t windowEnd, float* row, int64_t count);
void shrunkLineMeansAvx2(const double* sums, const int32_t* first, const int32_t* last,
                         int64_t windowStart, int64_t windowEnd, float* row, int64_t count);
void advanceLineSumsSse2(double* sums, double reciprocal, float* row, const float* entering,
                         const float* leaving, int64_t count);
void advanceLineSumsAvx2(double* sums, double reciprocal, float* row, const float* entering,
                         const float* leaving, int64_t count);

namespace scalar {
void shortLineMeans(const float* in, float* out, int64_t lanes, const int32_t* first,
                    const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount);

// The reference: each lane on its own, one position at a time.
void lineBoxMeans(const float* in, float* out, int64_t lanes, int64_t length, const int32_t* first,
                  const int32_t* last, int64_t n);

void addRowToLineSums(double* sums, const float* row, int64_t count);
void subtractRowFromLineSums(double* sums, const float* row, int64_t count);
void lineSumsToMeans(const double* sums, double reciprocal, float* row, int64_t count);
void advanceLineSums(double* sums, double reciprocal, float* row, const float* entering,
                     const float* leaving, int64_t count);
void shrunkLineMeans(const double* sums, const int32_t* first, const int32_t* last,
                     int64_t windowStart, int64_t windowEnd, float* row, int64_t count);
}  // namespace scalar

}  // namespace lumora
