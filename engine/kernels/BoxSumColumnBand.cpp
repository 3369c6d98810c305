#include "engine/kernels/BoxSumColumnBand.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace lumora {

namespace scalar {

void boxSumColumnBand(const float* const* entering, const float* const* leaving, float* const* out,
                      int64_t rows, float* sums, int64_t columns, float s) {
    for (int64_t x = 0; x < columns; ++x) {
        float sum = sums[x];
        for (int64_t i = 0; i < rows; ++i) {
            sum += entering[i][x] - leaving[i][x];
            out[i][x] = s * sum;
        }
        sums[x] = sum;
    }
}

}  // namespace scalar

#if LUMORA_SIMD_SSE2

namespace {

// kVectors * 4 adjacent columns down the band, the sums held in registers.
template <int kVectors>
void bandStrip(const float* const* entering, const float* const* leaving, float* const* out,
               int64_t rows, float* sums, int64_t x, __m128 scale) {
    __m128 sum[kVectors];
    for (int v = 0; v < kVectors; ++v) sum[v] = _mm_loadu_ps(sums + x + 4 * v);
    for (int64_t i = 0; i < rows; ++i) {
        const float* e = entering[i] + x;
        const float* l = leaving[i] + x;
        float* o = out[i] + x;
        for (int v = 0; v < kVectors; ++v) {
            sum[v] =
                _mm_add_ps(sum[v], _mm_sub_ps(_mm_loadu_ps(e + 4 * v), _mm_loadu_ps(l + 4 * v)));
            _mm_storeu_ps(o + 4 * v, _mm_mul_ps(scale, sum[v]));
        }
    }
    for (int v = 0; v < kVectors; ++v) _mm_storeu_ps(sums + x + 4 * v, sum[v]);
}

}  // namespace

void boxSumColumnBand(const float* const* entering, const float* const* leaving, float* const* out,
                      int64_t rows, float* sums, int64_t columns, float s) {
    const SimdLevel level = activeSimdLevel();
    if (level >= SimdLevel::avx2) {
        return avx2::boxSumColumnBand(entering, leaving, out, rows, sums, columns, s);
    }
    if (level == SimdLevel::scalar) {
        return scalar::boxSumColumnBand(entering, leaving, out, rows, sums, columns, s);
    }
    const __m128 scale = _mm_set1_ps(s);
    int64_t x = 0;
    for (; x + 16 <= columns; x += 16) bandStrip<4>(entering, leaving, out, rows, sums, x, scale);
    for (; x + 4 <= columns; x += 4) bandStrip<1>(entering, leaving, out, rows, sums, x, scale);
}

#else  // no vector unit: the reference is the whole path

void boxSumColumnBand(const float* const* entering, const float* const* leaving, float* const* out,
                      int64_t rows, float* sums, int64_t columns, float s) {
    scalar::boxSumColumnBand(entering, leaving, out, rows, sums, columns, s);
}

#endif

}  // namespace lumora
