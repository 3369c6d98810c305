#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"
#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/MotionPrimitives.h"

namespace lumora {

// Every block of level 0 adds a window of this size, centred on its 16 x 16
// core (8 samples of overlap on every side), into the accumulator.
constexpr int64_t kCompensationWindow = 32;

// The tent weights w(i, j) = floor((16 - |i - 16|) * (16 - |j - 16|) / 16),
// 32 rows of 32 values (0..16, peak 16 at (16, 16)), as the element type
// each sample type accumulates with. Built once, read-only, shared by all
// threads.
const int16_t* compensationWeights16();
const int32_t* compensationWeights32();
const float* compensationWeightsFloat();

// ---- Kernels ----

// accumulatorRows[i][column + j] += weights[i * 32 + j] * window[i * windowStride + j]
// for i in 0..rowCount - 1 (rowCount at most 32) and j in 0..31.
// accumulatorRows holds a row per window row, from the window's first output
// row on; a run of later window rows is passed by starting window, weights
// and accumulatorRows at its first row. column may reach down to -8 (the
// accumulator's left margin).
// windowStride is in samples. 8-bit windows accumulate in 16 bits.
void accumulateWeightedWindow(const uint8_t* window, int64_t windowStride, const int16_t* weights,
                              int16_t* const* accumulatorRows, int64_t column, int64_t rowCount);
void accumulateWeightedWindow(const uint16_t* window, int64_t windowStride, const int32_t* weights,
                              int32_t* const* accumulatorRows, int64_t column, int64_t rowCount);
void accumulateWeightedWindow(const float* window, int64_t windowStride, const float* weights,
                              float* const* accumulatorRows, int64_t column, int64_t rowCount);

// One output row from an accumulated row and its weight-sum reciprocals:
//   8-bit:  (acc * q) >> 16, limited to 0..255
//   16-bit: (acc * q) >> 32 of the unsigned 64-bit product, limited to 65535
//   float:  acc * q
void normaliseAccumulatedRow(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out,
                             int64_t width);
void normaliseAccumulatedRow(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out,
                             int64_t width);
void normaliseAccumulatedRow(const float* accumulator, const float* reciprocal, float* out,
                             int64_t width);

// One-sample-at-a-time references the vector bodies are checked against.
namespace scalar {

void accumulateWeightedWindow(const uint8_t* window, int64_t windowStride, const int16_t* weights,
                              int16_t* const* accumulatorRows, int64_t column, int64_t rowCount);
void accumulateWeightedWindow(const uint16_t* window, int64_t windowStride, const int32_t* weights,
                              int32_t* const* accumulatorRows, int64_t column, int64_t rowCount);
void accumulateWeightedWindow(const float* window, int64_t windowStride, const float* weights,
                              float* const* accumulatorRows, int64_t column, int64_t rowCount);
void normaliseAccumulatedRow(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out,
                             int64_t width);
void normaliseAccumulatedRow(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out,
                             int64_t width);
void normaliseAccumulatedRow(const float* accumulator, const float* reciprocal, float* out,
                             int64_t width);

}  // namespace scalar

// ---- Weight-sum reciprocal plane ----

// Per sample of a frame the reciprocal of the summed window weights of all
// level-0 blocks, scaled so that normalising a uniform area gives back its
// value exactly for integer samples:
//   8-bit:  floor(65664 / S) as u16        (65664 = 65536 + 128)
//   16-bit: floor(2147483712 / S) * 2 as u32 (2147483712 = 2^31 + 64)
//   float:  1 / S
// Rows with equal contents share one row pointer.
class WeightSumReciprocal {
public:
    WeightSumReciprocal() = default;
    ~WeightSumReciprocal();
    WeightSumReciprocal(const WeightSumReciprocal&) = delete;
    WeightSumReciprocal& operator=(const WeightSumReciprocal&) = delete;

    // Replaces what it holds with the plane of a frame of that size (at least
    // 16 x 16) and sample type. Throws std::bad_alloc when memory stays
    // exhausted, leaving it empty.
    void build(int64_t width, int64_t height, SampleType type);
    void release();

    bool empty() const { return rows_ == nullptr; }
    // height row pointers, each to column 0 of a row of reciprocals.
    const void* const* rows() const { return rows_; }
    const PlaneDescriptor& plane() const { return plane_; }

private:
    void accumulateWeightSums(SampleType type);
    void replaceSumsByReciprocals(SampleType type);
    void shareEqualRows();

    PlaneDescriptor plane_;
    const void** rows_ = nullptr;
};

// ---- Plane compensation ----

// Bytes of the 32-row accumulator ring and of its row table (height + 16
// pointers) that compensatePlane needs for a plane of that size.
int64_t compensationRingBytes(int64_t width, SampleType type);
int64_t compensationRowTableBytes(int64_t height);

// Compensates one plane of a neighbour: every level-0 block (blocksX x
// blocksY, row-major, vectors from the block search) adds the 32 x 32 source
// window at (x + vx - 8, y + vy - 8), weighted by the tent, around its
// position; windows up to 16 samples past the border read mirrored samples,
// farther ones add nothing. Source and output are planes of width x height
// samples of the type, rows without gaps. ring (16-byte aligned) and
// ringRows are scratch of the sizes above; reciprocalRows comes from the
// WeightSumReciprocal of the same size and type.
void compensatePlane(const void* source, void* output, int64_t width, int64_t height,
                     SampleType type, const MotionBlock* blocks, int64_t blocksX, int64_t blocksY,
                     void* ring, void** ringRows, const void* const* reciprocalRows);

// compensatePlane for the output rows firstRow .. endRow - 1 only, with a
// ring and row table of its own: bands of one plane compensated on several
// threads at once give the bytes of one whole-plane run.
void compensatePlaneRows(const void* source, void* output, int64_t width, int64_t height,
                         SampleType type, const MotionBlock* blocks, int64_t blocksX,
                         int64_t blocksY, int64_t firstRow, int64_t endRow, void* ring,
                         void** ringRows, const void* const* reciprocalRows);

}  // namespace lumora
