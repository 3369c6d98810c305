#pragma once

#include <cstdint>

namespace lumora {

// Row kernels of the 2 x 2 pyramid, and the row-by-row form of
// expandLevel2x built on them. Every member performs, per sample, the
// single-precision operations of the 4-column strip primitive
// (expandStrip2x) in its order, so the rows it gives are those of the
// strips bit for bit, on every SIMD path.

// out[2c] = 0.25 left + 0.75 x[c], out[2c + 1] = 0.75 x[c] + 0.25 right,
// where left and right are the neighbours of x[c], the edge sample standing
// in for the missing one. width >= 1.
void expandRow2x(const float* x, int64_t width, float* out);

// out = wu * upper + wl * lower.
void blendRows(const float* upper, const float* lower, float wu, float wl, float* out, int64_t n);

// d[c] = a[c] + w[c - first] for first <= c < first + count, a[c] + 0 on
// the rest of the n samples: a row of a plane plus a window that is zero
// outside [first, first + count). d may be a.
void addWindowRow(const float* a, const float* w, int64_t first, int64_t count, float* d,
                  int64_t n);

namespace scalar {
void expandRow2x(const float* x, int64_t width, float* out);
void blendRows(const float* upper, const float* lower, float wu, float wl, float* out, int64_t n);
void addWindowRow(const float* a, const float* w, int64_t first, int64_t count, float* d,
                  int64_t n);
}  // namespace scalar

namespace avx2 {
void expandRow2x(const float* x, int64_t width, float* out);
void blendRows(const float* upper, const float* lower, float wu, float wl, float* out, int64_t n);
void addWindowRow(const float* a, const float* w, int64_t first, int64_t count, float* d,
                  int64_t n);
}  // namespace avx2

// The rows of a 2x expansion of a width x height plane into (2 width +
// oddWidth) x (2 height + oddHeight) samples, one at a time and in order, as
// expandLevel2x lays them out: the source rows are asked for in order, each
// once, and every output row goes to a row the caller names and is then
// handed back, so that the expansion can be fused with what produces its
// source and what consumes its result. For width >= 4 up to kMaxWidth.
class RowExpansion {
public:
    static constexpr int64_t kMaxWidth = 1000;

    static bool handles(int64_t width) { return width >= 4 && width <= kMaxWidth; }

    // source(r, scratch) returns row r of the source (width samples), built
    // in scratch if need be; target(y) names where output row y goes;
    // done(y, row) follows once it is there.
    template <class Source, class Target, class Done>
    static void run(int64_t width, int64_t height, uint8_t oddWidth, uint8_t oddHeight,
                    Source source, Target target, Done done);
};

template <class Source, class Target, class Done>
void RowExpansion::run(int64_t width, int64_t height, uint8_t oddWidth, uint8_t oddHeight,
                       Source source, Target target, Done done) {
    alignas(32) float expanded[2][2 * kMaxWidth];
    alignas(32) float scratch[kMaxWidth];
    const int64_t n = 2 * width;
    float* upper = expanded[0];
    float* lower = expanded[1];
    // Output row y from two expanded source rows, with the odd column.
    const auto emit = [&](int64_t y, const float* u, const float* l, float wu, float wl) {
        float* out = target(y);
        blendRows(u, l, wu, wl, out, n);
        if (oddWidth) out[n] = out[n - 1];
        done(y, out);
    };
    expandRow2x(source(0, scratch), width, upper);
    emit(0, upper, upper, 1.0f, 0.0f);
    for (int64_t k = 0; k + 1 < height; ++k) {
        expandRow2x(source(k + 1, scratch), width, lower);
        emit(2 * k + 1, upper, lower, 0.75f, 0.25f);
        emit(2 * k + 2, upper, lower, 0.25f, 0.75f);
        float* t = upper;
        upper = lower;
        lower = t;
    }
    emit(2 * height - 1, upper, upper, 1.0f, 0.0f);
    // An odd last row repeats the one before it: the same arithmetic again.
    if (oddHeight) emit(2 * height, upper, upper, 1.0f, 0.0f);
}

}  // namespace lumora
