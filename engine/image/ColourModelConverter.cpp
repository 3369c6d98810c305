#include "engine/image/ColourModelConverter.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/image/ColourModelConverterAvx2.h"
#include "engine/image/Rec601Coefficients.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/RowPrimitivesScalar.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>

#include <initializer_list>
#endif

namespace lumora {

namespace {

using namespace rec601;

constexpr float kAlphaScale = 0.003921569f;

// Squares of the forward coefficients, rounded as stored in the profiles'
// noise model.
constexpr float kIdentityWeights[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr float kRec601Weights[9] = {0.0893f, 0.344f,  0.0131f, 0.25f, 0.175f,
                                     0.0066f, 0.0284f, 0.1096f, 0.25f};
constexpr float kMeanWeights[9] = {0.111f,  0.111f,  0.111f,  0.25f, 0.0625f,
                                   0.0625f, 0.0625f, 0.0625f, 0.25f};

void writeWeights(const float (&weights)[9], float* const (&outputs)[9]) {
    for (int k = 0; k < 9; ++k) *outputs[k] = weights[k];
}

void identityWeights(float* out, float* out2, float* out3, float* out4, float* a, float* b,
                     float* c, float* d, float* e) {
    writeWeights(kIdentityWeights, {out, out2, out3, out4, a, b, c, d, e});
}

void rec601Weights(float* out, float* out2, float* out3, float* out4, float* a, float* b, float* c,
                   float* d, float* e) {
    writeWeights(kRec601Weights, {out, out2, out3, out4, a, b, c, d, e});
}

void meanWeights(float* out, float* out2, float* out3, float* out4, float* a, float* b, float* c,
                 float* d, float* e) {
    writeWeights(kMeanWeights, {out, out2, out3, out4, a, b, c, d, e});
}

// Per-sample formulas, in single precision and in the order of the vector
// bodies so that both give the same results.
void rec601Forward(float r, float g, float b, float* y, float* c1, float* c2) {
    const float luma = (kLumaRed * r + kLumaGreen * g) + kLumaBlue * b;
    *y = luma;
    *c1 = (r - luma) * kRedDifferenceScale + kMid;
    *c2 = (b - luma) * kBlueDifferenceScale + kMid;
}

void rec601Inverse(float y, float c1, float c2, float* r, float* g, float* b) {
    const float d1 = c1 - kMid;
    const float d2 = c2 - kMid;
    *r = y + kRedFromC1 * d1;
    *g = (y - kGreenFromC1 * d1) - kGreenFromC2 * d2;
    *b = y + kBlueFromC2 * d2;
}

uint32_t packPixel(float v0, float v1, float v2, const float* alpha, int64_t i, float scale,
                   float offset, float background) {
    float values[3] = {v0 * scale + offset, v1 * scale + offset, v2 * scale + offset};
    if (alpha != nullptr) {
        const float w = alpha[i] * kAlphaScale;
        for (float& v : values) v = v * w + (background - w * background);
    }
    uint32_t pixel = 0;
    for (float v : values) pixel = (pixel << 8) | scalar::roundToByte(v);
    return pixel;
}

}  // namespace

namespace scalar {

void rgbToLumaChroma601(const float* r, const float* g, const float* b, float* y, float* c1,
                        float* c2, int64_t n) {
    for (int64_t i = 0; i < n; ++i) rec601Forward(r[i], g[i], b[i], y + i, c1 + i, c2 + i);
}

void lumaChroma601ToRgb(const float* y, const float* c1, const float* c2, float* r, float* g,
                        float* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) rec601Inverse(y[i], c1[i], c2[i], r + i, g + i, b + i);
}

void packRgbPixels(const float* p0, const float* p1, const float* p2, const float* alpha,
                   uint32_t* out, float scale, float offset, float background, int64_t n) {
    for (int64_t i = 0; i < n - n % 4; ++i) {
        out[i] = packPixel(p0[i], p1[i], p2[i], alpha, i, scale, offset, background);
    }
}

}  // namespace scalar

#if LUMORA_SIMD_SSE2

namespace {

struct AlignedMoves {
    static __m128 load(const float* p) { return _mm_load_ps(p); }
    static void store(float* p, __m128 v) { _mm_store_ps(p, v); }
};

struct UnalignedMoves {
    static __m128 load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
};

bool allAligned16(std::initializer_list<const void*> rows) {
    for (const void* p : rows) {
        if ((reinterpret_cast<uintptr_t>(p) & 15) != 0) return false;
    }
    return true;
}

template <class Moves>
int64_t rgbToLumaChroma601Body(const float* r, const float* g, const float* b, float* y, float* c1,
                               float* c2, int64_t n) {
    const __m128 wr = _mm_set1_ps(kLumaRed), wg = _mm_set1_ps(kLumaGreen),
                 wb = _mm_set1_ps(kLumaBlue);
    const __m128 k1 = _mm_set1_ps(kRedDifferenceScale), k2 = _mm_set1_ps(kBlueDifferenceScale);
    const __m128 mid = _mm_set1_ps(kMid);
    const int64_t body = n - n % 4;
    for (int64_t i = 0; i < body; i += 4) {
        const __m128 red = Moves::load(r + i), green = Moves::load(g + i),
                     blue = Moves::load(b + i);
        const __m128 luma = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, red), _mm_mul_ps(wg, green)),
                                       _mm_mul_ps(wb, blue));
        Moves::store(y + i, luma);
        Moves::store(c1 + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(red, luma), k1), mid));
        Moves::store(c2 + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(blue, luma), k2), mid));
    }
    return body;
}

template <class Moves>
int64_t lumaChroma601ToRgbBody(const float* y, const float* c1, const float* c2, float* r, float* g,
                               float* b, int64_t n) {
    const __m128 mid = _mm_set1_ps(kMid);
    const __m128 rc1 = _mm_set1_ps(kRedFromC1), gc1 = _mm_set1_ps(kGreenFromC1),
                 gc2 = _mm_set1_ps(kGreenFromC2), bc2 = _mm_set1_ps(kBlueFromC2);
    const int64_t body = n - n % 4;
    for (int64_t i = 0; i < body; i += 4) {
        const __m128 luma = Moves::load(y + i);
        const __m128 d1 = _mm_sub_ps(Moves::load(c1 + i), mid);
        const __m128 d2 = _mm_sub_ps(Moves::load(c2 + i), mid);
        Moves::store(r + i, _mm_add_ps(luma, _mm_mul_ps(rc1, d1)));
        Moves::store(g + i, _mm_sub_ps(_mm_sub_ps(luma, _mm_mul_ps(gc1, d1)), _mm_mul_ps(gc2, d2)));
        Moves::store(b + i, _mm_add_ps(luma, _mm_mul_ps(bc2, d2)));
    }
    return body;
}

__m128i roundedChannel(__m128 v) {
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

}  // namespace

void rgbToLumaChroma601(const float* r, const float* g, const float* b, float* y, float* c1,
                        float* c2, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;
        avx2::rgbToLumaChroma601(r, g, b, y, c1, c2, body);
        scalar::rgbToLumaChroma601(r + body, g + body, b + body, y + body, c1 + body, c2 + body,
                                   n - body);
        return;
    }
    const int64_t done = allAligned16({r, g, b, y, c1, c2})
                             ? rgbToLumaChroma601Body<AlignedMoves>(r, g, b, y, c1, c2, n)
                             : rgbToLumaChroma601Body<UnalignedMoves>(r, g, b, y, c1, c2, n);
    scalar::rgbToLumaChroma601(r + done, g + done, b + done, y + done, c1 + done, c2 + done,
                               n - done);
}

void lumaChroma601ToRgb(const float* y, const float* c1, const float* c2, float* r, float* g,
                        float* b, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;
        avx2::lumaChroma601ToRgb(y, c1, c2, r, g, b, body);
        scalar::lumaChroma601ToRgb(y + body, c1 + body, c2 + body, r + body, g + body, b + body,
                                   n - body);
        return;
    }
    const int64_t done = allAligned16({y, c1, c2, r, g, b})
                             ? lumaChroma601ToRgbBody<AlignedMoves>(y, c1, c2, r, g, b, n)
                             : lumaChroma601ToRgbBody<UnalignedMoves>(y, c1, c2, r, g, b, n);
    scalar::lumaChroma601ToRgb(y + done, c1 + done, c2 + done, r + done, g + done, b + done,
                               n - done);
}

void packRgbPixels(const float* p0, const float* p1, const float* p2, const float* alpha,
                   uint32_t* out, float scale, float offset, float background, int64_t n) {
    const __m128 s = _mm_set1_ps(scale), o = _mm_set1_ps(offset);
    const __m128 back = _mm_set1_ps(background), alphaScale = _mm_set1_ps(kAlphaScale);
    for (int64_t i = 0; i + 4 <= n; i += 4) {
        __m128 v[3] = {_mm_loadu_ps(p0 + i), _mm_loadu_ps(p1 + i), _mm_loadu_ps(p2 + i)};
        for (__m128& x : v) x = _mm_add_ps(_mm_mul_ps(x, s), o);
        if (alpha != nullptr) {
            const __m128 w = _mm_mul_ps(_mm_loadu_ps(alpha + i), alphaScale);
            const __m128 rest = _mm_sub_ps(back, _mm_mul_ps(w, back));
            for (__m128& x : v) x = _mm_add_ps(_mm_mul_ps(x, w), rest);
        }
        const __m128i pixel = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(roundedChannel(v[0]), 16),
                                                        _mm_slli_epi32(roundedChannel(v[1]), 8)),
                                           roundedChannel(v[2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixel);
    }
}

#else

void rgbToLumaChroma601(const float* r, const float* g, const float* b, float* y, float* c1,
                        float* c2, int64_t n) {
    scalar::rgbToLumaChroma601(r, g, b, y, c1, c2, n);
}

void lumaChroma601ToRgb(const float* y, const float* c1, const float* c2, float* r, float* g,
                        float* b, int64_t n) {
    scalar::lumaChroma601ToRgb(y, c1, c2, r, g, b, n);
}

void packRgbPixels(const float* p0, const float* p1, const float* p2, const float* alpha,
                   uint32_t* out, float scale, float offset, float background, int64_t n) {
    scalar::packRgbPixels(p0, p1, p2, alpha, out, scale, offset, background, n);
}

#endif

void copyThreePlanes(const float* p0, const float* p1, const float* p2, float* q0, float* q1,
                     float* q2, int64_t n) {
    const int64_t bytes = n * static_cast<int64_t>(sizeof(float));
    rowCopy(q0, p0, bytes);
    rowCopy(q1, p1, bytes);
    rowCopy(q2, p2, bytes);
}

void rgbToLumaMean(const float* r, const float* g, const float* b, float* y, float* c1, float* c2,
                   int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float red = r[i], blue = b[i];
        const float luma = (g[i] + red + blue) / 3.0f;
        y[i] = luma;
        c1[i] = (red - luma) * 0.75f + kMid;
        c2[i] = (blue - luma) * 0.75f + kMid;
    }
}

void lumaMeanToRgb(const float* y, const float* c1, const float* c2, float* r, float* g, float* b,
                   int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float luma = y[i];
        const float d1 = c1[i] - kMid;
        const float d2 = c2[i] - kMid;
        r[i] = 4.0f * d1 / 3.0f + luma;
        b[i] = 4.0f * d2 / 3.0f + luma;
        g[i] = luma - (d1 + d2) * 4.0f / 3.0f;
    }
}

const ColourModelConverterTable colourModelConverters = {
    {copyThreePlanes, rgbToLumaChroma601, rgbToLumaMean},
    {copyThreePlanes, lumaChroma601ToRgb, lumaMeanToRgb},
    {identityWeights, rec601Weights, meanWeights},
};

}  // namespace lumora
