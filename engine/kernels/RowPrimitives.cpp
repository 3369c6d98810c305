#include "engine/kernels/RowPrimitives.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/kernels/RowPrimitivesAvx2.h"
#include "engine/kernels/RowPrimitivesScalar.h"
#include "engine/kernels/RowRunningSums.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#endif

namespace lumora {

#if LUMORA_SIMD_SSE2

namespace {

// ---- Memory access policies: one body, aligned or unaligned moves ----

struct AlignedAccess {
    static __m128 load(const float* p) { return _mm_load_ps(p); }
    static void store(float* p, __m128 v) { _mm_store_ps(p, v); }
};

struct UnalignedAccess {
    static __m128 load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
};

bool isAligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

template <class... P>
bool allAligned16(const P*... p) {
    return (isAligned16(p) && ...);
}

// Rows meant to start at multiples of 16 bytes still work when they do not;
// the aligned moves are only taken when every row allows them.
template <int kGroup, class Access, class Op>
int64_t mapBody(const float* a, float* d, int64_t n, Op op) {
    const int64_t body = n - n % kGroup;
    for (int64_t i = 0; i < body; i += kGroup) {
        for (int k = 0; k < kGroup; k += 4) Access::store(d + i + k, op(Access::load(a + i + k)));
    }
    return body;
}

template <int kGroup, class Op>
int64_t map1(const float* a, float* d, int64_t n, Op op) {
    return allAligned16(a, d) ? mapBody<kGroup, AlignedAccess>(a, d, n, op)
                              : mapBody<kGroup, UnalignedAccess>(a, d, n, op);
}

template <int kGroup, class Access, class Op>
int64_t mapBody2(const float* a, const float* b, float* d, int64_t n, Op op) {
    const int64_t body = n - n % kGroup;
    for (int64_t i = 0; i < body; i += kGroup) {
        for (int k = 0; k < kGroup; k += 4) {
            Access::store(d + i + k, op(Access::load(a + i + k), Access::load(b + i + k)));
        }
    }
    return body;
}

template <int kGroup, class Op>
int64_t map2(const float* a, const float* b, float* d, int64_t n, Op op) {
    return allAligned16(a, b, d) ? mapBody2<kGroup, AlignedAccess>(a, b, d, n, op)
                                 : mapBody2<kGroup, UnalignedAccess>(a, b, d, n, op);
}

__m128 absPs(__m128 x) {
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// The smallest normal float keeps rsqrt(0) * 0 at 0 instead of inf * 0.
__m128 sqrtAbsEstimate(__m128 x) {
    const __m128 magnitude = absPs(x);
    return _mm_mul_ps(_mm_rsqrt_ps(_mm_add_ps(magnitude, _mm_set1_ps(1.1754944e-38f))), magnitude);
}

double sumLanes(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return (double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]);
}

__m128 blend(__m128 mask, __m128 ifSet, __m128 ifClear) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// Four floats clamped to 0..255 and rounded (ties to even) to 32-bit lanes.
__m128i roundedBytesAsInt32(__m128 x) {
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

void storeSixteenBytes(uint8_t* d, __m128i q0, __m128i q1, __m128i q2, __m128i q3) {
    const __m128i low = _mm_packs_epi32(q0, q1);
    const __m128i high = _mm_packs_epi32(q2, q3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(low, high));
}

// Sixteen bytes widened to four float vectors.
void loadSixteenBytesAsFloat(const uint8_t* a, __m128* f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    f[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
    f[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
    f[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero));
    f[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero));
}

// Eight unsigned 16-bit samples widened to two float vectors.
void loadEightWordsAsFloat(const uint16_t* a, __m128* f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    f[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    f[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
}

// Converts groups of 16 floats to bytes; prepare maps a float vector and
// the index of its first sample to the value to round.
template <class Prepare>
int64_t floatToBytesBody(const float* a, uint8_t* d, int64_t n, Prepare prepare) {
    const int64_t body = n - n % 16;
    for (int64_t i = 0; i < body; i += 16) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) {
            q[k] = roundedBytesAsInt32(prepare(_mm_loadu_ps(a + i + 4 * k), i + 4 * k));
        }
        storeSixteenBytes(d + i, q[0], q[1], q[2], q[3]);
    }
    return body;
}

}  // namespace

// ---- Element-wise float members ----

void rowSquare(const float* a, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 16;  // the samples the SSE2 body takes
        avx2::rowSquare(a, d, body);
        scalar::rowSquare(a + body, d + body, n - body);
        return;
    }
    const int64_t done = map1<16>(a, d, n, [](__m128 x) { return _mm_mul_ps(x, x); });
    scalar::rowSquare(a + done, d + done, n - done);
}

void rowSqrtAbs(const float* a, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowSqrtAbs(a, d, body);
        scalar::rowSqrtAbs(a + body, d + body, n - body);
        return;
    }
    const int64_t done = map1<8>(a, d, n, sqrtAbsEstimate);
    scalar::rowSqrtAbs(a + done, d + done, n - done);
}

void rowReciprocalSqrtAbs(const float* a, float* d, int64_t n) {
    const int64_t done = map1<8>(a, d, n, [](__m128 x) { return _mm_rsqrt_ps(absPs(x)); });
    scalar::rowReciprocalSqrtAbs(a + done, d + done, n - done);
}

void rowScaledSqrtAbs(const float* a, float* d, float s, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowScaledSqrtAbs(a, d, s, body);
        scalar::rowScaledSqrtAbs(a + body, d + body, s, n - body);
        return;
    }
    const __m128 scale = _mm_set1_ps(s);
    const int64_t done =
        map1<8>(a, d, n, [scale](__m128 x) { return _mm_mul_ps(scale, sqrtAbsEstimate(x)); });
    scalar::rowScaledSqrtAbs(a + done, d + done, s, n - done);
}

void rowReciprocal(const float* a, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowReciprocal(a, d, body);
        scalar::rowReciprocal(a + body, d + body, n - body);
        return;
    }
    const int64_t done = map1<8>(a, d, n, [](__m128 x) { return _mm_rcp_ps(x); });
    scalar::rowReciprocal(a + done, d + done, n - done);
}

void rowScale(const float* a, float* d, float s, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowScale(a, d, s, body);
        scalar::rowScale(a + body, d + body, s, n - body);
        return;
    }
    const __m128 scale = _mm_set1_ps(s);
    const int64_t done = map1<8>(a, d, n, [scale](__m128 x) { return _mm_mul_ps(scale, x); });
    scalar::rowScale(a + done, d + done, s, n - done);
}

void rowMultiply(const float* a, const float* b, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 16;  // the samples the SSE2 body takes
        avx2::rowMultiply(a, b, d, body);
        scalar::rowMultiply(a + body, b + body, d + body, n - body);
        return;
    }
    const int64_t done = map2<16>(a, b, d, n, [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); });
    scalar::rowMultiply(a + done, b + done, d + done, n - done);
}

namespace {

template <class Access>
int64_t multiplyAddBody(const float* a, const float* b, const float* c, float* d, int64_t n) {
    const int64_t body = n - n % 4;
    for (int64_t i = 0; i < body; i += 4) {
        const __m128 product = _mm_mul_ps(Access::load(a + i), Access::load(b + i));
        Access::store(d + i, _mm_add_ps(product, Access::load(c + i)));
    }
    return body;
}

}  // namespace

void rowMultiplyAdd(const float* a, const float* b, const float* c, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 4;  // the samples the SSE2 body takes
        avx2::rowMultiplyAdd(a, b, c, d, body);
        scalar::rowMultiplyAdd(a + body, b + body, c + body, d + body, n - body);
        return;
    }
    const int64_t done = allAligned16(a, b, c, d) ? multiplyAddBody<AlignedAccess>(a, b, c, d, n)
                                                  : multiplyAddBody<UnalignedAccess>(a, b, c, d, n);
    scalar::rowMultiplyAdd(a + done, b + done, c + done, d + done, n - done);
}

void rowAffine(const float* a, float* d, float s, float t, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowAffine(a, d, s, t, body);
        scalar::rowAffine(a + body, d + body, s, t, n - body);
        return;
    }
    const __m128 scale = _mm_set1_ps(s);
    const __m128 offset = _mm_set1_ps(t);
    const int64_t done =
        map1<8>(a, d, n, [=](__m128 x) { return _mm_add_ps(_mm_mul_ps(scale, x), offset); });
    scalar::rowAffine(a + done, d + done, s, t, n - done);
}

void rowDivideOffset(const float* a, const float* b, float* d, float t, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowDivideOffset(a, b, d, t, body);
        scalar::rowDivideOffset(a + body, b + body, d + body, t, n - body);
        return;
    }
    const __m128 offset = _mm_set1_ps(t);
    const int64_t done = map2<8>(
        a, b, d, n, [offset](__m128 x, __m128 y) { return _mm_div_ps(x, _mm_add_ps(offset, y)); });
    scalar::rowDivideOffset(a + done, b + done, d + done, t, n - done);
}

void subtractRows(const float* a, const float* b, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::subtractRows(a, b, d, body);
        scalar::subtractRows(a + body, b + body, d + body, n - body);
        return;
    }
    const int64_t done = map2<8>(a, b, d, n, [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); });
    scalar::subtractRows(a + done, b + done, d + done, n - done);
}

void rowAdd(const float* a, const float* b, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowAdd(a, b, d, body);
        scalar::rowAdd(a + body, b + body, d + body, n - body);
        return;
    }
    const int64_t done = map2<8>(a, b, d, n, [](__m128 x, __m128 y) { return _mm_add_ps(x, y); });
    scalar::rowAdd(a + done, b + done, d + done, n - done);
}

void rowAddScaled(const float* a, const float* b, float* d, float s, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowAddScaled(a, b, d, s, body);
        scalar::rowAddScaled(a + body, b + body, d + body, s, n - body);
        return;
    }
    const __m128 scale = _mm_set1_ps(s);
    const int64_t done = map2<8>(
        a, b, d, n, [scale](__m128 x, __m128 y) { return _mm_add_ps(x, _mm_mul_ps(scale, y)); });
    scalar::rowAddScaled(a + done, b + done, d + done, s, n - done);
}

void rowAbs(const float* a, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowAbs(a, d, body);
        scalar::rowAbs(a + body, d + body, n - body);
        return;
    }
    const int64_t done = map1<8>(a, d, n, absPs);
    scalar::rowAbs(a + done, d + done, n - done);
}

void rowAffineClamp(const float* a, float* d, float s, float t, float lo, float hi, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 8;  // the samples the SSE2 body takes
        avx2::rowAffineClamp(a, d, s, t, lo, hi, body);
        scalar::rowAffineClamp(a + body, d + body, s, t, lo, hi, n - body);
        return;
    }
    const __m128 scale = _mm_set1_ps(s);
    const __m128 offset = _mm_set1_ps(t);
    const __m128 low = _mm_set1_ps(lo);
    const __m128 high = _mm_set1_ps(hi);
    const int64_t done = map1<8>(a, d, n, [=](__m128 x) {
        const __m128 y = _mm_add_ps(_mm_mul_ps(scale, x), offset);
        return _mm_min_ps(_mm_max_ps(y, low), high);
    });
    scalar::rowAffineClamp(a + done, d + done, s, t, lo, hi, n - done);
}

void rowShrinkAboveThreshold(const float* a, const float* b, float* d, float t, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t body = n - n % 16;  // the samples the SSE2 body takes
        avx2::rowShrinkAboveThreshold(a, b, d, t, body);
        scalar::rowShrinkAboveThreshold(a + body, b + body, d + body, t, n - body);
        return;
    }
    const __m128 inverseThreshold = _mm_rcp_ps(_mm_set1_ps(t));
    const __m128 one = _mm_set1_ps(1.0f);
    const int64_t done = map2<16>(a, b, d, n, [=](__m128 x, __m128 y) {
        const __m128 ratio = _mm_max_ps(_mm_mul_ps(absPs(y), inverseThreshold), one);
        return _mm_mul_ps(x, _mm_rcp_ps(ratio));
    });
    scalar::rowShrinkAboveThreshold(a + done, b + done, d + done, t, n - done);
}

// ---- Reductions ----

namespace {

// Sums op(x) over the groups of four in four single-precision lanes and
// returns the lane total in double; *done receives the samples covered.
template <class Op>
double sumFourLanes(const float* a, int64_t n, int64_t* done, Op op) {
    const int64_t body = n - n % 4;
    __m128 lanes = _mm_setzero_ps();
    if (isAligned16(a)) {
        for (int64_t i = 0; i < body; i += 4) lanes = _mm_add_ps(lanes, op(_mm_load_ps(a + i)));
    } else {
        for (int64_t i = 0; i < body; i += 4) lanes = _mm_add_ps(lanes, op(_mm_loadu_ps(a + i)));
    }
    *done = body;
    return sumLanes(lanes);
}

}  // namespace

void rowMean(const float* a, float* out, int64_t n) {
    int64_t done = 0;
    double sum = sumFourLanes(a, n, &done, [](__m128 x) { return x; });
    for (int64_t i = done; i < n; ++i) sum += a[i];
    *out = n > 0 ? static_cast<float>(sum / double(n)) : 0.0f;
}

void rowRmsDeviation(const float* a, float m, float* out, int64_t n) {
    const __m128 mean = _mm_set1_ps(m);
    int64_t done = 0;
    double sum = sumFourLanes(a, n, &done, [mean](__m128 x) {
        const __m128 deviation = _mm_sub_ps(x, mean);
        return _mm_mul_ps(deviation, deviation);
    });
    for (int64_t i = done; i < n; ++i) {
        const double deviation = double(a[i]) - m;
        sum += deviation * deviation;
    }
    *out = n > 0 ? static_cast<float>(std::sqrt(sum / double(n))) : 0.0f;
}

void rowCountBelow(const float* a, float x, int64_t* out, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) return avx2::rowCountBelow(a, x, out, n);
    // 32-bit lane counters are emptied often enough never to overflow.
    constexpr int64_t kChunk = int64_t(1) << 30;
    const __m128 limit = _mm_set1_ps(x);
    const int64_t body = n - n % 8;
    int64_t count = 0;
    for (int64_t start = 0; start < body; start += kChunk) {
        const int64_t end = start + kChunk < body ? start + kChunk : body;
        __m128i lanes = _mm_setzero_si128();
        for (int64_t i = start; i < end; i += 4) {
            const __m128 below = _mm_cmplt_ps(_mm_loadu_ps(a + i), limit);
            lanes = _mm_sub_epi32(lanes, _mm_castps_si128(below));
        }
        alignas(16) int32_t counts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
        count += int64_t(counts[0]) + counts[1] + counts[2] + counts[3];
    }
    int64_t rest = 0;
    scalar::rowCountBelow(a + body, x, &rest, n - body);
    *out = count + rest;
}

void rowMinMax(const float* a, float* min, float* max, int64_t n) {
    const int64_t body = n - n % 8;
    __m128 low = _mm_set1_ps(3.4028235e38f);
    __m128 high = _mm_set1_ps(-3.4028235e38f);
    for (int64_t i = 0; i < body; i += 4) {
        const __m128 x = _mm_loadu_ps(a + i);
        low = _mm_min_ps(x, low);
        high = _mm_max_ps(x, high);
    }
    alignas(16) float lows[4];
    alignas(16) float highs[4];
    _mm_store_ps(lows, low);
    _mm_store_ps(highs, high);
    float restLow = 0.0f;
    float restHigh = 0.0f;
    scalar::rowMinMax(a + body, &restLow, &restHigh, n - body);
    for (int k = 0; k < 4; ++k) {
        restLow = scalar::minLikeVector(lows[k], restLow);
        restHigh = scalar::maxLikeVector(highs[k], restHigh);
    }
    *min = restLow;
    *max = restHigh;
}

void rowMaxWithIndex(const float* rows, uint8_t* index, float* max, int64_t n, int64_t rowStride,
                     int64_t rowCount) {
    const int64_t body = n - n % 16;
    if (activeSimdLevel() >= SimdLevel::avx2) {
        avx2::rowMaxWithIndex(rows, index, max, body, rowStride, rowCount);
        scalar::rowMaxWithIndex(rows + body, index + body, max + body, n - body, rowStride,
                                rowCount);
        return;
    }
    for (int64_t i = 0; i < body; i += 16) {
        __m128 best[4];
        __m128i bestRow[4];
        for (int k = 0; k < 4; ++k) {
            best[k] = _mm_setzero_ps();
            bestRow[k] = _mm_setzero_si128();
        }
        for (int64_t j = 0; j < rowCount; ++j) {
            const float* row = rows + j * rowStride + i;
            const __m128i rowNumber = _mm_set1_epi32(static_cast<int32_t>(j));
            for (int k = 0; k < 4; ++k) {
                const __m128 value = _mm_loadu_ps(row + 4 * k);
                const __m128 takes = _mm_cmpge_ps(value, best[k]);
                best[k] = blend(takes, value, best[k]);
                bestRow[k] = _mm_castps_si128(
                    blend(takes, _mm_castsi128_ps(rowNumber), _mm_castsi128_ps(bestRow[k])));
            }
        }
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(max + i + 4 * k, best[k]);
        storeSixteenBytes(index + i, bestRow[0], bestRow[1], bestRow[2], bestRow[3]);
    }
    scalar::rowMaxWithIndex(rows + body, index + body, max + body, n - body, rowStride, rowCount);
}

void rowSelectByIndex(const float* rows, int64_t rowStride, const uint8_t* index, float* d,
                      int64_t n) {
    // The gather's 32-bit offsets reach every row an 8-bit index can name.
    if (activeSimdLevel() >= SimdLevel::avx2 && rowStride <= (int64_t(1) << 31) / 256 - 8) {
        const int64_t body = n - n % 8;
        avx2::rowSelectByIndex(rows, rowStride, index, d, body);
        scalar::rowSelectByIndex(rows + body, rowStride, index + body, d + body, n - body);
        return;
    }
    scalar::rowSelectByIndex(rows, rowStride, index, d, n);
}

void rowMergeChoice(const float* rows, int64_t rowStride, int64_t rowCount, const float* gain,
                    uint8_t* choice, uint8_t* index, float* max, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2 && rowCount >= 1 && rowCount <= 256 &&
        rowStride <= (int64_t(1) << 31) / 256 - 8) {
        const int64_t body = n - n % 8;
        avx2::rowMergeChoice(rows, rowStride, rowCount, gain, choice, index, max, body);
        scalar::rowMergeChoice(rows + body, rowStride, rowCount, gain + body, choice + body,
                               index + body, max + body, n - body);
        return;
    }
    scalar::rowMergeChoice(rows, rowStride, rowCount, gain, choice, index, max, n);
}

// ---- Sample-type members ----

void bytesToFloat(const uint8_t* a, float* d, int64_t n) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        const int64_t wide = n - n % 8;
        avx2::bytesToFloat(a, d, wide);
        scalar::bytesToFloat(a + wide, d + wide, n - wide);
        return;
    }
    const int64_t body = n - n % 16;
    for (int64_t i = 0; i < body; i += 16) {
        __m128 f[4];
        loadSixteenBytesAsFloat(a + i, f);
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(d + i + 4 * k, f[k]);
    }
    scalar::bytesToFloat(a + body, d + body, n - body);
}

void floatToBytes(const float* a, uint8_t* d, int64_t n) {
    const int64_t done = floatToBytesBody(a, d, n, [](__m128 x, int64_t) { return x; });
    scalar::floatToBytes(a + done, d + done, n - done);
}

void floatToBytesScaled(const float* a, float s, uint8_t* d, int64_t n) {
    const __m128 scale = _mm_set1_ps(s);
    const int64_t done =
        floatToBytesBody(a, d, n, [scale](__m128 x, int64_t) { return _mm_mul_ps(scale, x); });
    scalar::floatToBytesScaled(a + done, s, d + done, n - done);
}

void floatToBytesDithered(const float* a, const float* dither, int64_t offset, uint8_t* d,
                          int64_t n) {
    const int64_t done = floatToBytesBody(a, d, n, [=](__m128 x, int64_t i) {
        const int64_t start = (offset + i) & 255;
        if (start <= 252) return _mm_add_ps(x, _mm_loadu_ps(dither + start));
        // The four dither values wrap round the end of the 256-value row.
        const __m128 wrapped = _mm_setr_ps(dither[start], dither[(start + 1) & 255],
                                           dither[(start + 2) & 255], dither[(start + 3) & 255]);
        return _mm_add_ps(x, wrapped);
    });
    scalar::floatToBytesDithered(a + done, dither, offset + done, d + done, n - done);
}

void bytesToFloatScaled(const uint8_t* a, float s, float* d, int64_t n) {
    const __m128 scale = _mm_set1_ps(s);
    const int64_t body = n - n % 16;
    for (int64_t i = 0; i < body; i += 16) {
        __m128 f[4];
        loadSixteenBytesAsFloat(a + i, f);
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(d + i + 4 * k, _mm_mul_ps(scale, f[k]));
    }
    scalar::bytesToFloatScaled(a + body, s, d + body, n - body);
}

namespace {

__m128i loadBytes(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__m128i loadWords(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

void storeWords(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

}  // namespace

void scaleBytesTo16(const uint8_t* a, uint16_t k, int16_t* d, int64_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(k));
    const int64_t body = n - n % 16;
    for (int64_t i = 0; i < body; i += 16) {
        const __m128i bytes = loadBytes(a + i);
        storeWords(d + i, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), factor));
        storeWords(d + i + 8, _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), factor));
    }
    scalar::scaleBytesTo16(a + body, k, d + body, n - body);
}

void addBytes(const uint8_t* a, const uint8_t* b, uint8_t* d, int64_t n) {
    const int64_t body = n - n % 16;
    for (int64_t i = 0; i < body; i += 16) {
        storeWords(d + i, _mm_add_epi8(loadBytes(a + i), loadBytes(b + i)));
    }
    scalar::addBytes(a + body, b + body, d + body, n - body);
}

void accumulateByteProducts(const uint8_t* a, const uint8_t* b, int16_t* acc, int64_t n) {
    const __m128i zero = _mm_setzero_si128();
    const int64_t body = n - n % 16;
    for (int64_t i = 0; i < body; i += 16) {
        const __m128i x = loadBytes(a + i);
        const __m128i y = loadBytes(b + i);
        const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
        const __m128i high =
            _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
        storeWords(acc + i, _mm_add_epi16(loadWords(acc + i), low));
        storeWords(acc + i + 8, _mm_add_epi16(loadWords(acc + i + 8), high));
    }
    scalar::accumulateByteProducts(a + body, b + body, acc + body, n - body);
}

// Exact: every quotient of integers below 2^17 lies at least 2^-17 of its
// value below the next integer, which its correctly rounded float keeps.
void roundedQuotientsToBytes(const uint16_t* sums, const uint8_t* divisors, uint8_t* d, int64_t n) {
    const int64_t body = n - n % 8;
    if (activeSimdLevel() >= SimdLevel::avx2) {
        avx2::roundedQuotientsToBytes(sums, divisors, d, body);
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lowByte = _mm_set1_epi32(0xFF);
        for (int64_t i = 0; i < body; i += 8) {
            const __m128i sum = loadWords(sums + i);
            const __m128i divisor16 = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(divisors + i)), zero);
            __m128i q[2];
            for (int half = 0; half < 2; ++half) {
                const __m128i s32 =
                    half == 0 ? _mm_unpacklo_epi16(sum, zero) : _mm_unpackhi_epi16(sum, zero);
                const __m128i d32 = half == 0 ? _mm_unpacklo_epi16(divisor16, zero)
                                              : _mm_unpackhi_epi16(divisor16, zero);
                const __m128i numerator = _mm_add_epi32(s32, _mm_srli_epi32(d32, 1));
                const __m128 quotient =
                    _mm_div_ps(_mm_cvtepi32_ps(numerator), _mm_cvtepi32_ps(d32));
                q[half] = _mm_and_si128(_mm_cvttps_epi32(quotient), lowByte);
            }
            const __m128i words = _mm_packs_epi32(q[0], q[1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(words, words));
        }
    }
    scalar::roundedQuotientsToBytes(sums + body, divisors + body, d + body, n - body);
}

void accumulateScaledProducts(const uint16_t* w, const float* v, float* acc, int64_t n) {
    const __m128 scale = _mm_set1_ps(0.00390625f);
    const int64_t body = n - n % 8;
    for (int64_t i = 0; i < body; i += 8) {
        __m128 weights[2];
        loadEightWordsAsFloat(w + i, weights);
        for (int k = 0; k < 2; ++k) {
            const __m128 product =
                _mm_mul_ps(_mm_mul_ps(weights[k], _mm_loadu_ps(v + i + 4 * k)), scale);
            _mm_storeu_ps(acc + i + 4 * k, _mm_add_ps(_mm_loadu_ps(acc + i + 4 * k), product));
        }
    }
    scalar::accumulateScaledProducts(w + body, v + body, acc + body, n - body);
}

namespace {

__m128 weightedSum(__m128 a, __m128 b, __m128 c, __m128 wa, __m128 wb, __m128 wc) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(wa, a), _mm_mul_ps(wb, b)), _mm_mul_ps(wc, c));
}

}  // namespace

void weightedSum3(const uint8_t* a, const uint8_t* b, const uint8_t* c, float wa, float wb,
                  float wc, float* d, int64_t n) {
    const __m128 va = _mm_set1_ps(wa), vb = _mm_set1_ps(wb), vc = _mm_set1_ps(wc);
    const int64_t body = n - n % 16;
    for (int64_t i = 0; i < body; i += 16) {
        __m128 fa[4], fb[4], fc[4];
        loadSixteenBytesAsFloat(a + i, fa);
        loadSixteenBytesAsFloat(b + i, fb);
        loadSixteenBytesAsFloat(c + i, fc);
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_ps(d + i + 4 * k, weightedSum(fa[k], fb[k], fc[k], va, vb, vc));
        }
    }
    scalar::weightedSum3(a + body, b + body, c + body, wa, wb, wc, d + body, n - body);
}

void weightedSum3(const uint16_t* a, const uint16_t* b, const uint16_t* c, float wa, float wb,
                  float wc, float* d, int64_t n) {
    const __m128 va = _mm_set1_ps(wa), vb = _mm_set1_ps(wb), vc = _mm_set1_ps(wc);
    const int64_t body = n - n % 8;
    for (int64_t i = 0; i < body; i += 8) {
        __m128 fa[2], fb[2], fc[2];
        loadEightWordsAsFloat(a + i, fa);
        loadEightWordsAsFloat(b + i, fb);
        loadEightWordsAsFloat(c + i, fc);
        for (int k = 0; k < 2; ++k) {
            _mm_storeu_ps(d + i + 4 * k, weightedSum(fa[k], fb[k], fc[k], va, vb, vc));
        }
    }
    scalar::weightedSum3(a + body, b + body, c + body, wa, wb, wc, d + body, n - body);
}

void weightedSum3(const float* a, const float* b, const float* c, float wa, float wb, float wc,
                  float* d, int64_t n) {
    const __m128 va = _mm_set1_ps(wa), vb = _mm_set1_ps(wb), vc = _mm_set1_ps(wc);
    const int64_t body = n - n % 8;
    for (int64_t i = 0; i < body; i += 4) {
        const __m128 sum =
            weightedSum(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), _mm_loadu_ps(c + i), va, vb, vc);
        _mm_storeu_ps(d + i, sum);
    }
    scalar::weightedSum3(a + body, b + body, c + body, wa, wb, wc, d + body, n - body);
}

namespace {

template <bool kAligned>
int64_t copyBody(uint8_t* dst, const uint8_t* src, int64_t bytes) {
    const int64_t body = bytes - bytes % 64;
    for (int64_t i = 0; i < body; i += 64) {
        __m128i v[4];
        for (int k = 0; k < 4; ++k) {
            const auto* p = reinterpret_cast<const __m128i*>(src + i + 16 * k);
            v[k] = kAligned ? _mm_load_si128(p) : _mm_loadu_si128(p);
        }
        for (int k = 0; k < 4; ++k) {
            auto* p = reinterpret_cast<__m128i*>(dst + i + 16 * k);
            if (kAligned) {
                _mm_store_si128(p, v[k]);
            } else {
                _mm_storeu_si128(p, v[k]);
            }
        }
    }
    return body;
}

}  // namespace

void rowCopy(void* dst, const void* src, int64_t bytes) {
    if (bytes <= 0 || dst == src) return;
    auto* to = static_cast<uint8_t*>(dst);
    const auto* from = static_cast<const uint8_t*>(src);
    const int64_t done =
        allAligned16(to, from) ? copyBody<true>(to, from, bytes) : copyBody<false>(to, from, bytes);
    scalar::rowCopy(to + done, from + done, bytes - done);
}

// ---- Spatial members ----

namespace {

// Running box sum down kVectors * 4 adjacent columns, kept in float lanes.
template <int kVectors>
void boxSumColumnsBody(const float* src, float* dst, int64_t rTimesStride, int64_t stride,
                       int64_t rowsTimesStride, float s) {
    const int64_t rows = rowsTimesStride / stride;
    const int64_t r = rTimesStride / stride;
    if (rows <= 0) return;
    const __m128 scale = _mm_set1_ps(s);
    const __m128 two = _mm_set1_ps(2.0f);
    __m128 sum[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        __m128 wings = _mm_setzero_ps();
        for (int64_t k = 1; k <= r; ++k) {
            wings = _mm_add_ps(wings, _mm_loadu_ps(src + k * stride + 4 * v));
        }
        sum[v] = _mm_add_ps(_mm_loadu_ps(src + 4 * v), _mm_mul_ps(two, wings));
        _mm_storeu_ps(dst + 4 * v, _mm_mul_ps(scale, sum[v]));
    }
    for (int64_t y = 1; y < rows; ++y) {
        const float* entering = src + reflectIndex(y + r, rows) * stride;
        const float* leaving = src + reflectIndex(y - r - 1, rows) * stride;
        float* out = dst + y * stride;
        for (int v = 0; v < kVectors; ++v) {
            const __m128 change =
                _mm_sub_ps(_mm_loadu_ps(entering + 4 * v), _mm_loadu_ps(leaving + 4 * v));
            sum[v] = _mm_add_ps(sum[v], change);
            _mm_storeu_ps(out + 4 * v, _mm_mul_ps(scale, sum[v]));
        }
    }
}

// Prefix sum inside one vector: (x0, x0+x1, x0+x1+x2, x0+x1+x2+x3).
__m128 prefixSum(__m128 x) {
    x = _mm_add_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)));
    return _mm_add_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 8)));
}

// Running box sums of kRows rows side by side. The reflected ends go sample
// by sample; between them four outputs at a time come from the prefix sum of
// (entering - leaving) added to the last sum, the rows interleaved so their
// dependency chains overlap.
template <int kRows>
void boxSumRowsBody(const float* src, float* dst, int64_t stride, int64_t width, int64_t r,
                    float s) {
    if (width <= 0) return;
    RowRunningSums<kRows> ends;
    float* const sum = ends.sum;
    ends.start(src, dst, stride, r, s);
    int64_t x = 1;
    for (; x <= r && x < width; ++x) ends.step(src, dst, stride, width, r, s, x);
    const __m128 scale = _mm_set1_ps(s);
    __m128 carry[kRows];
    for (int row = 0; row < kRows; ++row) carry[row] = _mm_set1_ps(sum[row]);
    for (; x + 4 <= width - r; x += 4) {
        for (int row = 0; row < kRows; ++row) {
            const float* in = src + row * stride;
            const __m128 change =
                _mm_sub_ps(_mm_loadu_ps(in + x + r), _mm_loadu_ps(in + x - r - 1));
            const __m128 sums = _mm_add_ps(carry[row], prefixSum(change));
            carry[row] = _mm_shuffle_ps(sums, sums, _MM_SHUFFLE(3, 3, 3, 3));
            _mm_storeu_ps(dst + row * stride + x, _mm_mul_ps(scale, sums));
        }
    }
    for (int row = 0; row < kRows; ++row) sum[row] = _mm_cvtss_f32(carry[row]);
    for (; x < width; ++x) ends.step(src, dst, stride, width, r, s, x);
}

float threeTaps(float before, float centre, float after, float s) {
    return s * ((before + centre) + after);
}

// One row of a 4-column strip doubled to 8 columns: (lo, hi).
void expandStripRow(const float* x, bool atLeftEdge, bool atRightEdge, __m128* e) {
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 threeQuarters = _mm_set1_ps(0.75f);
    const __m128 centre = _mm_loadu_ps(x);
    const __m128 left =
        atLeftEdge ? _mm_shuffle_ps(centre, centre, _MM_SHUFFLE(2, 1, 0, 0)) : _mm_loadu_ps(x - 1);
    const __m128 right =
        atRightEdge ? _mm_shuffle_ps(centre, centre, _MM_SHUFFLE(3, 3, 2, 1)) : _mm_loadu_ps(x + 1);
    const __m128 towardLeft =
        _mm_add_ps(_mm_mul_ps(quarter, left), _mm_mul_ps(threeQuarters, centre));
    const __m128 towardRight =
        _mm_add_ps(_mm_mul_ps(threeQuarters, centre), _mm_mul_ps(quarter, right));
    e[0] = _mm_unpacklo_ps(towardLeft, towardRight);
    e[1] = _mm_unpackhi_ps(towardLeft, towardRight);
}

void storeBlend(const __m128* upper, const __m128* lower, __m128 upperWeight, __m128 lowerWeight,
                float* out) {
    for (int k = 0; k < 2; ++k) {
        const __m128 value =
            _mm_add_ps(_mm_mul_ps(upperWeight, upper[k]), _mm_mul_ps(lowerWeight, lower[k]));
        _mm_storeu_ps(out + 4 * k, value);
    }
}

}  // namespace

void boxSumColumns4(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s) {
    boxSumColumnsBody<1>(src, dst, rTimesStride, stride, rowsTimesStride, s);
}

void boxSumColumns8(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        return avx2::boxSumColumns8(src, dst, rTimesStride, stride, rowsTimesStride, s);
    }
    boxSumColumnsBody<2>(src, dst, rTimesStride, stride, rowsTimesStride, s);
}

void boxSumColumns16(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                     int64_t stride, int64_t rowsTimesStride, float s) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        return avx2::boxSumColumns16(src, dst, rTimesStride, stride, rowsTimesStride, s);
    }
    boxSumColumns8(src, dst, dstEnd, rTimesStride, stride, rowsTimesStride, s);
    boxSumColumns8(src + 8, dst + 8, dstEnd + 8, rTimesStride, stride, rowsTimesStride, s);
}

void boxSumRows3(const float* src, float* dst, int64_t r, int64_t rowStride, float s,
                 const float* srcRowEnd, float* dstRowEnd) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        return avx2::boxSumRows3(src, dst, r, rowStride, s, srcRowEnd - src);
    }
    boxSumRowsBody<3>(src, dst, rowStride, srcRowEnd - src, r, s);
}

void boxSum3Taps(const float* src, float* dst, int64_t n, float s) {
    if (n < 8) {
        scalar::boxSum3Taps(src, dst, n, s);
        return;
    }
    if (activeSimdLevel() >= SimdLevel::avx2 && n >= 9) return avx2::boxSum3Taps(src, dst, n, s);
    const __m128 scale = _mm_set1_ps(s);
    dst[0] = threeTaps(src[1], src[0], src[1], s);
    for (int64_t x = 1; x < 4; ++x) dst[x] = threeTaps(src[x - 1], src[x], src[x + 1], s);
    for (int64_t x = 4; x + 4 < n; x += 4) {
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(src + x - 1), _mm_loadu_ps(src + x)),
                                      _mm_loadu_ps(src + x + 1));
        _mm_storeu_ps(dst + x, _mm_mul_ps(scale, sum));
    }
    for (int64_t x = n - 4; x < n - 1; ++x) dst[x] = threeTaps(src[x - 1], src[x], src[x + 1], s);
    dst[n - 1] = threeTaps(src[n - 2], src[n - 1], src[n - 2], s);
}

void rowAverage2x2(const float* src, float* dst, int64_t n) {
    const float* below = src + n;
    const __m128 quarter = _mm_set1_ps(0.25f);
    const int64_t outputs = n / 2;
    const int64_t body = outputs - outputs % 4;
    int64_t start = 0;
    if (activeSimdLevel() >= SimdLevel::avx2) {
        start = outputs - outputs % 8;
        avx2::rowAverage2x2(src, dst, n, start);
    }
    for (int64_t j = start; j < body; j += 4) {
        const __m128 first = _mm_add_ps(_mm_loadu_ps(src + 2 * j), _mm_loadu_ps(below + 2 * j));
        const __m128 second =
            _mm_add_ps(_mm_loadu_ps(src + 2 * j + 4), _mm_loadu_ps(below + 2 * j + 4));
        const __m128 even = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 odd = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(dst + j, _mm_mul_ps(quarter, _mm_add_ps(even, odd)));
    }
    for (int64_t j = body; j < outputs; ++j) {
        dst[j] = 0.25f * ((src[2 * j] + below[2 * j]) + (src[2 * j + 1] + below[2 * j + 1]));
    }
}

void expandStrip2x(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                   uint8_t atLeftEdge, uint8_t atRightEdge) {
    if (rows <= 0) return;
    if (activeSimdLevel() >= SimdLevel::avx2) {
        return avx2::expandStrip2x(src, dst, srcStride, rows, dstStride, atLeftEdge != 0,
                                   atRightEdge != 0);
    }
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 threeQuarters = _mm_set1_ps(0.75f);
    __m128 upper[2];
    __m128 lower[2];
    expandStripRow(src, atLeftEdge != 0, atRightEdge != 0, upper);
    storeBlend(upper, upper, one, zero, dst);
    for (int64_t k = 0; k + 1 < rows; ++k) {
        expandStripRow(src + (k + 1) * srcStride, atLeftEdge != 0, atRightEdge != 0, lower);
        storeBlend(upper, lower, threeQuarters, quarter, dst + (2 * k + 1) * dstStride);
        storeBlend(upper, lower, quarter, threeQuarters, dst + (2 * k + 2) * dstStride);
        upper[0] = lower[0];
        upper[1] = lower[1];
    }
    storeBlend(upper, upper, one, zero, dst + (2 * rows - 1) * dstStride);
}

#else  // no vector unit: the scalar references are the whole path

void rowSquare(const float* a, float* d, int64_t n) {
    scalar::rowSquare(a, d, n);
}
void rowSqrtAbs(const float* a, float* d, int64_t n) {
    scalar::rowSqrtAbs(a, d, n);
}
void rowReciprocalSqrtAbs(const float* a, float* d, int64_t n) {
    scalar::rowReciprocalSqrtAbs(a, d, n);
}
void rowScaledSqrtAbs(const float* a, float* d, float s, int64_t n) {
    scalar::rowScaledSqrtAbs(a, d, s, n);
}
void rowReciprocal(const float* a, float* d, int64_t n) {
    scalar::rowReciprocal(a, d, n);
}
void rowScale(const float* a, float* d, float s, int64_t n) {
    scalar::rowScale(a, d, s, n);
}
void rowMultiply(const float* a, const float* b, float* d, int64_t n) {
    scalar::rowMultiply(a, b, d, n);
}
void rowMultiplyAdd(const float* a, const float* b, const float* c, float* d, int64_t n) {
    scalar::rowMultiplyAdd(a, b, c, d, n);
}
void rowAffine(const float* a, float* d, float s, float t, int64_t n) {
    scalar::rowAffine(a, d, s, t, n);
}
void rowDivideOffset(const float* a, const float* b, float* d, float t, int64_t n) {
    scalar::rowDivideOffset(a, b, d, t, n);
}
void subtractRows(const float* a, const float* b, float* d, int64_t n) {
    scalar::subtractRows(a, b, d, n);
}
void rowAdd(const float* a, const float* b, float* d, int64_t n) {
    scalar::rowAdd(a, b, d, n);
}
void rowAddScaled(const float* a, const float* b, float* d, float s, int64_t n) {
    scalar::rowAddScaled(a, b, d, s, n);
}
void rowAbs(const float* a, float* d, int64_t n) {
    scalar::rowAbs(a, d, n);
}
void rowAffineClamp(const float* a, float* d, float s, float t, float lo, float hi, int64_t n) {
    scalar::rowAffineClamp(a, d, s, t, lo, hi, n);
}
void rowShrinkAboveThreshold(const float* a, const float* b, float* d, float t, int64_t n) {
    scalar::rowShrinkAboveThreshold(a, b, d, t, n);
}
void rowMean(const float* a, float* out, int64_t n) {
    scalar::rowMean(a, out, n);
}
void rowRmsDeviation(const float* a, float m, float* out, int64_t n) {
    scalar::rowRmsDeviation(a, m, out, n);
}
void rowCountBelow(const float* a, float x, int64_t* out, int64_t n) {
    scalar::rowCountBelow(a, x, out, n);
}
void rowMinMax(const float* a, float* min, float* max, int64_t n) {
    scalar::rowMinMax(a, min, max, n);
}
void rowSelectByIndex(const float* rows, int64_t rowStride, const uint8_t* index, float* d,
                      int64_t n) {
    scalar::rowSelectByIndex(rows, rowStride, index, d, n);
}

void rowMergeChoice(const float* rows, int64_t rowStride, int64_t rowCount, const float* gain,
                    uint8_t* choice, uint8_t* index, float* max, int64_t n) {
    scalar::rowMergeChoice(rows, rowStride, rowCount, gain, choice, index, max, n);
}

void rowMaxWithIndex(const float* rows, uint8_t* index, float* max, int64_t n, int64_t rowStride,
                     int64_t rowCount) {
    scalar::rowMaxWithIndex(rows, index, max, n, rowStride, rowCount);
}
void bytesToFloat(const uint8_t* a, float* d, int64_t n) {
    scalar::bytesToFloat(a, d, n);
}
void floatToBytes(const float* a, uint8_t* d, int64_t n) {
    scalar::floatToBytes(a, d, n);
}
void floatToBytesScaled(const float* a, float s, uint8_t* d, int64_t n) {
    scalar::floatToBytesScaled(a, s, d, n);
}
void floatToBytesDithered(const float* a, const float* dither, int64_t offset, uint8_t* d,
                          int64_t n) {
    scalar::floatToBytesDithered(a, dither, offset, d, n);
}
void bytesToFloatScaled(const uint8_t* a, float s, float* d, int64_t n) {
    scalar::bytesToFloatScaled(a, s, d, n);
}
void scaleBytesTo16(const uint8_t* a, uint16_t k, int16_t* d, int64_t n) {
    scalar::scaleBytesTo16(a, k, d, n);
}
void addBytes(const uint8_t* a, const uint8_t* b, uint8_t* d, int64_t n) {
    scalar::addBytes(a, b, d, n);
}
void accumulateByteProducts(const uint8_t* a, const uint8_t* b, int16_t* acc, int64_t n) {
    scalar::accumulateByteProducts(a, b, acc, n);
}
void roundedQuotientsToBytes(const uint16_t* sums, const uint8_t* divisors, uint8_t* d, int64_t n) {
    scalar::roundedQuotientsToBytes(sums, divisors, d, n);
}

void accumulateScaledProducts(const uint16_t* w, const float* v, float* acc, int64_t n) {
    scalar::accumulateScaledProducts(w, v, acc, n);
}
void weightedSum3(const uint8_t* a, const uint8_t* b, const uint8_t* c, float wa, float wb,
                  float wc, float* d, int64_t n) {
    scalar::weightedSum3(a, b, c, wa, wb, wc, d, n);
}
void weightedSum3(const uint16_t* a, const uint16_t* b, const uint16_t* c, float wa, float wb,
                  float wc, float* d, int64_t n) {
    scalar::weightedSum3(a, b, c, wa, wb, wc, d, n);
}
void weightedSum3(const float* a, const float* b, const float* c, float wa, float wb, float wc,
                  float* d, int64_t n) {
    scalar::weightedSum3(a, b, c, wa, wb, wc, d, n);
}
void rowCopy(void* dst, const void* src, int64_t bytes) {
    scalar::rowCopy(dst, src, bytes);
}
void boxSumColumns4(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s) {
    scalar::boxSumColumns4(src, dst, dstEnd, rTimesStride, stride, rowsTimesStride, s);
}
void boxSumColumns8(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s) {
    scalar::boxSumColumns8(src, dst, dstEnd, rTimesStride, stride, rowsTimesStride, s);
}
void boxSumColumns16(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                     int64_t stride, int64_t rowsTimesStride, float s) {
    scalar::boxSumColumns16(src, dst, dstEnd, rTimesStride, stride, rowsTimesStride, s);
}
void boxSumRows3(const float* src, float* dst, int64_t r, int64_t rowStride, float s,
                 const float* srcRowEnd, float* dstRowEnd) {
    scalar::boxSumRows3(src, dst, r, rowStride, s, srcRowEnd, dstRowEnd);
}
void boxSum3Taps(const float* src, float* dst, int64_t n, float s) {
    scalar::boxSum3Taps(src, dst, n, s);
}
void rowAverage2x2(const float* src, float* dst, int64_t n) {
    scalar::rowAverage2x2(src, dst, n);
}
void expandStrip2x(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                   uint8_t atLeftEdge, uint8_t atRightEdge) {
    scalar::expandStrip2x(src, dst, srcStride, rows, dstStride, atLeftEdge, atRightEdge);
}

#endif

}  // namespace lumora
