#include "engine/temporal/ModelDifference.h"

#include <cstring>

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/ImageConversions.h"
#include "engine/image/Rec601Coefficients.h"
#include "engine/kernels/RowPrefetch.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/temporal/ModelDifferenceAvx2.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace lumora {

namespace {

using namespace rec601;

constexpr float kMeanDifferenceScale = 0.75f;
constexpr float kChannelCount = 3.0f;
constexpr int kModelCount = 3;

// One sample at a time, in single precision.
struct ScalarOps {
    using V = float;
    static constexpr int64_t kLanes = 1;
    static V splat(float x) { return x; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V div(V a, V b) { return a / b; }
    static V load(const float* p) { return *p; }
    static V load(const uint8_t* p) { return float(*p); }
    static V load(const uint16_t* p) { return float(*p) * kUInt16ToWorkingScale; }
    static void store(float* p, V v) { *p = v; }
};

#if LUMORA_SIMD_SSE2

// Four samples at a time.
struct SseOps {
    using V = __m128;
    static constexpr int64_t kLanes = 4;
    static V splat(float x) { return _mm_set1_ps(x); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V div(V a, V b) { return _mm_div_ps(a, b); }
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static V load(const uint8_t* p) {
        int32_t bytes;
        std::memcpy(&bytes, p, sizeof(bytes));
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    }
    static V load(const uint16_t* p) {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128 values = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
        return _mm_mul_ps(values, _mm_set1_ps(kUInt16ToWorkingScale));
    }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
};

#endif

// The forward converters per model, written once for every width of V; the
// operations and their order are those of ColourModelConverter.
template <class O>
struct RgbForward {
    using V = typename O::V;
    static void apply(V r, V g, V b, V (&q)[3]) {
        q[0] = r;
        q[1] = g;
        q[2] = b;
    }
};

template <class O>
struct Rec601Forward {
    using V = typename O::V;
    static void apply(V r, V g, V b, V (&q)[3]) {
        const V luma =
            O::add(O::add(O::mul(O::splat(kLumaRed), r), O::mul(O::splat(kLumaGreen), g)),
                   O::mul(O::splat(kLumaBlue), b));
        q[0] = luma;
        q[1] = O::add(O::mul(O::sub(r, luma), O::splat(kRedDifferenceScale)), O::splat(kMid));
        q[2] = O::add(O::mul(O::sub(b, luma), O::splat(kBlueDifferenceScale)), O::splat(kMid));
    }
};

template <class O>
struct MeanForward {
    using V = typename O::V;
    static void apply(V r, V g, V b, V (&q)[3]) {
        const V luma = O::div(O::add(O::add(g, r), b), O::splat(kChannelCount));
        q[0] = luma;
        q[1] = O::add(O::mul(O::sub(r, luma), O::splat(kMeanDifferenceScale)), O::splat(kMid));
        q[2] = O::add(O::mul(O::sub(b, luma), O::splat(kMeanDifferenceScale)), O::splat(kMid));
    }
};

template <class Sample>
struct RowPointers {
    const Sample* samples[3];
    const float* model[3];
    float* difference[3];
};

// Samples begin .. end of one row in groups of the width of O; returns where
// it stopped.
template <class O, template <class> class Forward, class Sample>
int64_t subtractRowGroups(const RowPointers<Sample>& p, int64_t begin, int64_t end) {
    using V = typename O::V;
    int64_t i = begin;
    for (; i + O::kLanes <= end; i += O::kLanes) {
        V q[3];
        Forward<O>::apply(O::load(p.samples[0] + i), O::load(p.samples[1] + i),
                          O::load(p.samples[2] + i), q);
        for (int m = 0; m < 3; ++m)
            O::store(p.difference[m] + i, O::sub(O::load(p.model[m] + i), q[m]));
    }
    return i;
}

struct TileGeometry {
    int64_t sourceStride, width, rows;
    int64_t done;  // samples of every row already written by a wider body
    bool vector;   // the SSE2 body may take groups of four
};

template <template <class> class Forward, class Sample>
void subtractTile(const void* const (&planes)[3], const float* const (&model)[3],
                  float* const (&difference)[3], const TileGeometry& g) {
    for (int64_t r = 0; r < g.rows; ++r) {
        RowPointers<Sample> p;
        for (int k = 0; k < 3; ++k) {
            const uint8_t* row = static_cast<const uint8_t*>(planes[k]) + r * g.sourceStride;
            if (g.done == 0) {
                prefetchRow(row + kPrefetchRowsAhead * g.sourceStride,
                            g.width * int64_t(sizeof(Sample)));
            }
            p.samples[k] = reinterpret_cast<const Sample*>(row);
            p.model[k] = model[k] + r * g.width;
            p.difference[k] = difference[k] + r * g.width;
        }
        int64_t i = g.done;
#if LUMORA_SIMD_SSE2
        if (g.vector) i = subtractRowGroups<SseOps, Forward>(p, i, g.width);
#endif
        subtractRowGroups<ScalarOps, Forward>(p, i, g.width);
    }
}

template <class Sample>
void subtractTyped(const void* const (&planes)[3], int32_t colourModel,
                   const float* const (&model)[3], float* const (&difference)[3],
                   const TileGeometry& g) {
    switch (colourModel) {
        case 0:
            return subtractTile<RgbForward, Sample>(planes, model, difference, g);
        case 1:
            return subtractTile<Rec601Forward, Sample>(planes, model, difference, g);
        default:
            return subtractTile<MeanForward, Sample>(planes, model, difference, g);
    }
}

bool isUsable(SampleType type, int32_t colourModel, int64_t width, int64_t rows) {
    return isValidSampleType(type) && colourModel >= 0 && colourModel < kModelCount && width > 0 &&
           rows > 0;
}

}  // namespace

void subtractModelSamples(const void* const (&planes)[3], SampleType type, int64_t sourceStride,
                          int32_t colourModel, const float* const (&model)[3],
                          float* const (&difference)[3], int64_t width, int64_t rows) {
    if (!isUsable(type, colourModel, width, rows)) return;
    const SimdLevel level = activeSimdLevel();
    TileGeometry g{sourceStride, width, rows, 0, level != SimdLevel::scalar};
#if LUMORA_SIMD_SSE2
    if (level >= SimdLevel::avx2) {
        avx2::subtractModelSamples(planes, type, sourceStride, colourModel, model, difference,
                                   width, rows);
        g.done = width - width % 8;
        if (g.done == width) return;
    }
#endif
    switch (type) {
        case stUInt8:
            return subtractTyped<uint8_t>(planes, colourModel, model, difference, g);
        case stUInt16:
            return subtractTyped<uint16_t>(planes, colourModel, model, difference, g);
        case stFloat:
            return subtractTyped<float>(planes, colourModel, model, difference, g);
    }
}

namespace scalar {

void subtractModelSamples(const void* const (&planes)[3], SampleType type, int64_t sourceStride,
                          int32_t colourModel, const float* const (&model)[3],
                          float* const (&difference)[3], int64_t width, int64_t rows) {
    if (!isUsable(type, colourModel, width, rows)) return;
    const int64_t n = width * rows;
    for (int k = 0; k < 3; ++k) {
        convertSampleRows(planes[k], type, sourceStride, difference[k], stFloat,
                          width * int64_t(sizeof(float)), width, rows);
    }
    colourModelConverters.forward[colourModel](difference[0], difference[1], difference[2],
                                               difference[0], difference[1], difference[2], n);
    for (int m = 0; m < 3; ++m) subtractRows(model[m], difference[m], difference[m], n);
}

}  // namespace scalar

}  // namespace lumora
