#pragma once

#include <cstdint>

namespace lumora {

// Index i mirrored at the ends of a row of the given length, without
// repeating the edge sample; i lies at most length - 1 outside.
inline int64_t reflectIndex(int64_t i, int64_t length) {
    if (i < 0) return -i;
    if (i >= length) return 2 * (length - 1) - i;
    return i;
}

// The running sums of kRows rows of box sums of half-length r, sample by
// sample: the ends of the rows, which the vector bodies leave out. Every
// path takes these same steps, so that all give the same bits.
template <int kRows>
struct RowRunningSums {
    float sum[kRows];

    // Output 0 of every row: the centre and its mirrored wings twice.
    void start(const float* src, float* dst, int64_t stride, int64_t r, float s) {
        for (int row = 0; row < kRows; ++row) {
            const float* in = src + row * stride;
            float wings = 0.0f;
            for (int64_t k = 1; k <= r; ++k) wings += in[k];
            sum[row] = in[0] + 2.0f * wings;
            dst[row * stride] = s * sum[row];
        }
    }

    // Output x of every row: the entering sample added, the leaving one removed.
    void step(const float* src, float* dst, int64_t stride, int64_t width, int64_t r, float s,
              int64_t x) {
        const int64_t entering = reflectIndex(x + r, width);
        const int64_t leaving = reflectIndex(x - r - 1, width);
        for (int row = 0; row < kRows; ++row) {
            const float* in = src + row * stride;
            sum[row] += in[entering] - in[leaving];
            dst[row * stride + x] = s * sum[row];
        }
    }
};

}  // namespace lumora
