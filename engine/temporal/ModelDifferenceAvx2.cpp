#include "engine/temporal/ModelDifferenceAvx2.h"

#include "engine/foundation/SimdPath.h"
#include "engine/image/Rec601Coefficients.h"
#include "engine/kernels/RowPrefetch.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace lumora::avx2 {

namespace {

using namespace rec601;

constexpr float kMeanDifferenceScale = 0.75f;
constexpr float kChannelCount = 3.0f;

// Eight samples at a time.
struct AvxOps {
    using V = __m256;
    static constexpr int64_t kLanes = 8;
    LUMORA_AVX2 static V splat(float x) { return _mm256_set1_ps(x); }
    LUMORA_AVX2 static V add(V a, V b) { return _mm256_add_ps(a, b); }
    LUMORA_AVX2 static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    LUMORA_AVX2 static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    LUMORA_AVX2 static V div(V a, V b) { return _mm256_div_ps(a, b); }
    LUMORA_AVX2 static V load(const float* p) { return _mm256_loadu_ps(p); }
    LUMORA_AVX2 static V load(const uint8_t* p) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    }
    LUMORA_AVX2 static V load(const uint16_t* p) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words)),
                             _mm256_set1_ps(kUInt16ToWorkingScale));
    }
    LUMORA_AVX2 static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
};

using V = __m256;
using O = AvxOps;

// The forward converters, in the operations and order of ColourModelConverter.
struct RgbForward {
    LUMORA_AVX2 static void apply(V r, V g, V b, V (&q)[3]) {
        q[0] = r;
        q[1] = g;
        q[2] = b;
    }
};

struct Rec601Forward {
    LUMORA_AVX2 static void apply(V r, V g, V b, V (&q)[3]) {
        const V luma =
            O::add(O::add(O::mul(O::splat(kLumaRed), r), O::mul(O::splat(kLumaGreen), g)),
                   O::mul(O::splat(kLumaBlue), b));
        q[0] = luma;
        q[1] = O::add(O::mul(O::sub(r, luma), O::splat(kRedDifferenceScale)), O::splat(kMid));
        q[2] = O::add(O::mul(O::sub(b, luma), O::splat(kBlueDifferenceScale)), O::splat(kMid));
    }
};

struct MeanForward {
    LUMORA_AVX2 static void apply(V r, V g, V b, V (&q)[3]) {
        const V luma = O::div(O::add(O::add(g, r), b), O::splat(kChannelCount));
        q[0] = luma;
        q[1] = O::add(O::mul(O::sub(r, luma), O::splat(kMeanDifferenceScale)), O::splat(kMid));
        q[2] = O::add(O::mul(O::sub(b, luma), O::splat(kMeanDifferenceScale)), O::splat(kMid));
    }
};

template <class Forward, class Sample>
__attribute__((target("avx2"))) void subtractTile(const void* const (&planes)[3],
                                                  int64_t sourceStride,
                                                  const float* const (&model)[3],
                                                  float* const (&difference)[3], int64_t width,
                                                  int64_t rows) {
    const int64_t body = width - width % 8;
    const int64_t rowBytes = width * int64_t(sizeof(Sample));
    const float* const m0 = model[0];
    const float* const m1 = model[1];
    const float* const m2 = model[2];
    float* const d0 = difference[0];
    float* const d1 = difference[1];
    float* const d2 = difference[2];
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* rowStart[3];
        for (int k = 0; k < 3; ++k) {
            rowStart[k] = static_cast<const uint8_t*>(planes[k]) + r * sourceStride;
            prefetchRow(rowStart[k] + kPrefetchRowsAhead * sourceStride, rowBytes);
        }
        const Sample* s0 = reinterpret_cast<const Sample*>(rowStart[0]);
        const Sample* s1 = reinterpret_cast<const Sample*>(rowStart[1]);
        const Sample* s2 = reinterpret_cast<const Sample*>(rowStart[2]);
        const int64_t row = r * width;
        for (int64_t i = 0; i < body; i += 8) {
            V q[3];
            Forward::apply(O::load(s0 + i), O::load(s1 + i), O::load(s2 + i), q);
            const int64_t k = row + i;
            O::store(d0 + k, O::sub(O::load(m0 + k), q[0]));
            O::store(d1 + k, O::sub(O::load(m1 + k), q[1]));
            O::store(d2 + k, O::sub(O::load(m2 + k), q[2]));
        }
    }
}

template <class Sample>
void subtractTyped(const void* const (&planes)[3], int64_t sourceStride, int32_t colourModel,
                   const float* const (&model)[3], float* const (&difference)[3], int64_t width,
                   int64_t rows) {
    switch (colourModel) {
        case 0:
            return subtractTile<RgbForward, Sample>(planes, sourceStride, model, difference, width,
                                                    rows);
        case 1:
            return subtractTile<Rec601Forward, Sample>(planes, sourceStride, model, difference,
                                                       width, rows);
        default:
            return subtractTile<MeanForward, Sample>(planes, sourceStride, model, difference, width,
                                                     rows);
    }
}

}  // namespace

void subtractModelSamples(const void* const (&planes)[3], SampleType type, int64_t sourceStride,
                          int32_t colourModel, const float* const (&model)[3],
                          float* const (&difference)[3], int64_t width, int64_t rows) {
    switch (type) {
        case stUInt8:
            return subtractTyped<uint8_t>(planes, sourceStride, colourModel, model, difference,
                                          width, rows);
        case stUInt16:
            return subtractTyped<uint16_t>(planes, sourceStride, colourModel, model, difference,
                                           width, rows);
        case stFloat:
            return subtractTyped<float>(planes, sourceStride, colourModel, model, difference, width,
                                        rows);
    }
}

}  // namespace lumora::avx2

#endif
