#pragma once

#include <cstdint>

namespace lumora {

// One digital line of an oblique direction: position k is the sample at
// linear index start + sampleOffsets[k]; positions first .. first + count - 1
// lie inside the plane.
struct DigitalLine {
    int32_t start;
    int32_t first;
    int32_t count;
};

// Geometry of a box mean along one direction of planes of one size, set up
// once and run many times with different half-lengths. Planes are dense
// (row stride = width). Oblique directions need planes of at most 256 x 256
// samples; their lines partition the plane.
struct DirectionalLineFilter {
    static constexpr int64_t kMaxLineLength = 256;
    static constexpr int64_t kMaxLines = 512;

    int64_t lineLength = 0;
    // Entries past lineLength and lineCount are left unset.
    int32_t sampleOffsets[kMaxLineLength];
    DigitalLine lines[kMaxLines];
    // The same lines as sheared rows: position k of line l lies in plane
    // row k (steep lines; shallow ones: column k; mirrored: counted from the
    // far edge) at column l - crossOffsets[lineLength - 1] + crossOffsets[k]
    // (shallow: that row). Non-decreasing in k.
    int32_t crossOffsets[kMaxLineLength];
    // Each line's first and last position, line by line.
    int32_t lineFirst[kMaxLines];
    int32_t lineLast[kMaxLines];
    uint8_t steep = 0;
    uint8_t mirrored = 0;
    int64_t lineCount = 0;
    int64_t width = 0;
    int64_t height = 0;
    float angle = 0.0f;  // radians, 0 along rows, pi/2 along columns
    uint8_t horizontal = 0;
    uint8_t vertical = 0;
};

// Prepares filter for width x height planes and an angle in 0..pi. Throws
// std::length_error for an oblique angle on a plane the tables cannot hold.
void setupDirectionalLineFilter(DirectionalLineFilter& filter, int64_t width, int64_t height,
                                float angle);

// The filter for width x height planes and an angle in 0..pi, prepared only
// once per size and angle: oblique ones come from a table that lives as long
// as the process (safe to read from any thread); rows, columns and what the
// table cannot take are set up in scratch. Throws as the setup does.
const DirectionalLineFilter& preparedDirectionalLineFilter(DirectionalLineFilter& scratch,
                                                           int64_t width, int64_t height,
                                                           float angle);

// dst = mean of the 2n + 1 samples of src centred on each sample along the
// prepared direction; rows and columns mirror the window at the plane edges,
// oblique lines shorten it at their ends. n = 0 copies. src and dst are
// different planes of the prepared size.
void applyDirectionalLineFilter(const DirectionalLineFilter& filter, const float* src, float* dst,
                                int64_t n);

// Runs of samples lying apart: run r holds count samples from offsets[r]
// on, whose plane indices are r * runStride + i * indexStep (i = 0 ..
// count - 1, increasing).
struct SampleRuns {
    const int32_t* offsets;
    int64_t runs;
    int64_t count;
    int64_t runStride;
    int64_t indexStep;
};

// A sample-by-sample step between two means: d = f(a, b) over the runs,
// each of a, b and d holding them at the runs' offsets; d may be a or b.
// What lies between the runs must stay as it is, and the step must not run
// line filters itself (it works in their thread's scratch).
struct SampleStep {
    void (*run)(const float* a, const float* b, float* d, const SampleRuns& runs,
                const void* context);
    const void* context;
};

// applyDirectionalLineFilter(filter, src, tmp, n), then tmp = step(src,
// tmp), then applyDirectionalLineFilter(filter, tmp, dst, n), with the same
// bits; small planes of oblique directions stay in the lines' layout
// between the two means (tmp is then left untouched). src, tmp and dst are
// different planes of the prepared size.
void applyDirectionalLineFilterAroundStep(const DirectionalLineFilter& filter, const float* src,
                                          float* dst, int64_t n, const SampleStep& step,
                                          float* tmp);

// Sets aside the calling thread's scratch for oblique lines (kept for the
// thread's life) if it has none yet, so that later filters allocate
// nothing. False when memory is short: the first oblique filter then tries
// again and throws std::bad_alloc if it fails too.
bool prepareDirectionalLineScratch() noexcept;

}  // namespace lumora
