#include "engine/kernels/PyramidRows.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"

namespace lumora {

namespace scalar {

void expandRow2x(const float* x, int64_t width, float* out) {
    for (int64_t c = 0; c < width; ++c) {
        const float left = x[c > 0 ? c - 1 : 0];
        const float right = x[c + 1 < width ? c + 1 : width - 1];
        out[2 * c] = 0.25f * left + 0.75f * x[c];
        out[2 * c + 1] = 0.75f * x[c] + 0.25f * right;
    }
}

void blendRows(const float* upper, const float* lower, float wu, float wl, float* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = wu * upper[i] + wl * lower[i];
}

void addWindowRow(const float* a, const float* w, int64_t first, int64_t count, float* d,
                  int64_t n) {
    for (int64_t c = 0; c < n; ++c) {
        d[c] = a[c] + (c >= first && c < first + count ? w[c - first] : 0.0f);
    }
}

}  // namespace scalar

namespace {

[[maybe_unused]] bool useAvx2() {
    return LUMORA_SIMD_SSE2 != 0 && activeSimdLevel() >= SimdLevel::avx2;
}

}  // namespace

#if LUMORA_SIMD_SSE2
#define LUMORA_PYRAMID_ROWS_DISPATCH(call) \
    if (useAvx2()) return avx2::call;      \
    scalar::call
#else
#define LUMORA_PYRAMID_ROWS_DISPATCH(call) scalar::call
#endif

void expandRow2x(const float* x, int64_t width, float* out) {
    LUMORA_PYRAMID_ROWS_DISPATCH(expandRow2x(x, width, out));
}

void blendRows(const float* upper, const float* lower, float wu, float wl, float* out, int64_t n) {
    LUMORA_PYRAMID_ROWS_DISPATCH(blendRows(upper, lower, wu, wl, out, n));
}

void addWindowRow(const float* a, const float* w, int64_t first, int64_t count, float* d,
                  int64_t n) {
    LUMORA_PYRAMID_ROWS_DISPATCH(addWindowRow(a, w, first, count, d, n));
}

}  // namespace lumora
