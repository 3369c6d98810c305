#include "engine/image/PlaneTranspose.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>
#endif

namespace lumora {

namespace {

// The samples that whole blocks left: columns x0 .. width - 1 of rows above
// y0, and whole rows from y0 on.
void transposeRemainder(const float* src, int64_t width, int64_t height, float* dst, int64_t x0,
                        int64_t y0) {
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = y < y0 ? x0 : 0; x < width; ++x) dst[x * height + y] = src[y * width + x];
    }
}

// The samples of transposeRows that whole blocks left: columns c0 ..
// columns - 1 of rows above r0, and whole rows from r0 on.
void transposeRowsRemainder(const float* const* from, int64_t rows, int64_t columns,
                            float* const* to, int64_t c0, int64_t r0) {
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = r < r0 ? c0 : 0; c < columns; ++c) to[c][r] = from[r][c];
    }
}

}  // namespace

namespace scalar {

void transposePlane(const float* src, int64_t width, int64_t height, float* dst) {
    transposeRemainder(src, width, height, dst, 0, 0);
}

void transposeRows(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    transposeRowsRemainder(from, rows, columns, to, 0, 0);
}

void copyRows(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) to[r][c] = from[r][c];
    }
}

void zeroRows(float* const* to, int64_t rows, int64_t columns) {
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) to[r][c] = 0.0f;
    }
}

}  // namespace scalar

#if LUMORA_SIMD_SSE2

void transposePlaneSse2(const float* src, int64_t width, int64_t height, float* dst) {
    const int64_t fullX = width / 4 * 4;
    const int64_t fullY = height / 4 * 4;
    for (int64_t y = 0; y < fullY; y += 4) {
        for (int64_t x = 0; x < fullX; x += 4) {
            const float* s = src + y * width + x;
            __m128 r0 = _mm_loadu_ps(s);
            __m128 r1 = _mm_loadu_ps(s + width);
            __m128 r2 = _mm_loadu_ps(s + 2 * width);
            __m128 r3 = _mm_loadu_ps(s + 3 * width);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            float* d = dst + x * height + y;
            _mm_storeu_ps(d, r0);
            _mm_storeu_ps(d + height, r1);
            _mm_storeu_ps(d + 2 * height, r2);
            _mm_storeu_ps(d + 3 * height, r3);
        }
    }
    transposeRemainder(src, width, height, dst, fullX, fullY);
}

void copyRowsSse2(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    for (int64_t r = 0; r < rows; ++r) {
        const float* source = from[r];
        float* target = to[r];
        int64_t c = 0;
        for (; c + 4 <= columns; c += 4) _mm_storeu_ps(target + c, _mm_loadu_ps(source + c));
        for (; c < columns; ++c) target[c] = source[c];
    }
}

void zeroRowsSse2(float* const* to, int64_t rows, int64_t columns) {
    const __m128 zero = _mm_setzero_ps();
    for (int64_t r = 0; r < rows; ++r) {
        float* target = to[r];
        int64_t c = 0;
        for (; c + 4 <= columns; c += 4) _mm_storeu_ps(target + c, zero);
        for (; c < columns; ++c) target[c] = 0.0f;
    }
}

__attribute__((target("avx2"))) void zeroRowsAvx2(float* const* to, int64_t rows, int64_t columns) {
    const __m256 zero = _mm256_setzero_ps();
    for (int64_t r = 0; r < rows; ++r) {
        float* target = to[r];
        int64_t c = 0;
        for (; c + 8 <= columns; c += 8) _mm256_storeu_ps(target + c, zero);
        for (; c < columns; ++c) target[c] = 0.0f;
    }
}

__attribute__((target("avx2"))) void copyRowsAvx2(const float* const* from, int64_t rows,
                                                  int64_t columns, float* const* to) {
    for (int64_t r = 0; r < rows; ++r) {
        const float* source = from[r];
        float* target = to[r];
        int64_t c = 0;
        for (; c + 8 <= columns; c += 8) _mm256_storeu_ps(target + c, _mm256_loadu_ps(source + c));
        for (; c < columns; ++c) target[c] = source[c];
    }
}

void transposeRowsSse2(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    const int64_t fullC = columns / 4 * 4;
    const int64_t fullR = rows / 4 * 4;
    for (int64_t r = 0; r < fullR; r += 4) {
        for (int64_t c = 0; c < fullC; c += 4) {
            __m128 r0 = _mm_loadu_ps(from[r] + c);
            __m128 r1 = _mm_loadu_ps(from[r + 1] + c);
            __m128 r2 = _mm_loadu_ps(from[r + 2] + c);
            __m128 r3 = _mm_loadu_ps(from[r + 3] + c);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(to[c] + r, r0);
            _mm_storeu_ps(to[c + 1] + r, r1);
            _mm_storeu_ps(to[c + 2] + r, r2);
            _mm_storeu_ps(to[c + 3] + r, r3);
        }
    }
    transposeRowsRemainder(from, rows, columns, to, fullC, fullR);
}

namespace {

// The 8 x 8 block whose source row i starts at from(i) and whose
// destination row i starts at to(i). Rows i and i + 4 share a register
// (halves loaded straight in, which costs no shuffle), so that one 4 x 4
// transpose per 128-bit half turns four columns at once: 16 shuffles for
// 64 samples instead of 24.
template <class From, class To>
__attribute__((target("avx2"))) inline void transposeBlock8x8(From from, To to) {
    for (int half = 0; half < 8; half += 4) {
        __m256 r[4];
        for (int i = 0; i < 4; ++i) {
            r[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(from(i) + half)),
                                        _mm_loadu_ps(from(i + 4) + half), 1);
        }
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
        const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
        const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
        _mm256_storeu_ps(to(half), _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm256_storeu_ps(to(half + 1), _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
        _mm256_storeu_ps(to(half + 2), _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm256_storeu_ps(to(half + 3), _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    }
}

// A block of dense planes.
__attribute__((target("avx2"))) void transposeBlock8x8(const float* s, int64_t width, float* d,
                                                       int64_t height) {
    transposeBlock8x8([=](int i) { return s + i * width; }, [=](int i) { return d + i * height; });
}

}  // namespace

// Blocks two wide, column of blocks by column of blocks: every source
// line is read whole at once and every destination row is written from
// start to end, so that planes of 256 samples a side, whose rows share
// cache sets, lose no half-used line.
__attribute__((target("avx2"))) void transposePlaneAvx2(const float* src, int64_t width,
                                                        int64_t height, float* dst) {
    const int64_t fullX = width / 8 * 8;
    const int64_t fullY = height / 8 * 8;
    for (int64_t x = 0; x < fullX; x += 16) {
        const bool pair = x + 16 <= fullX;
        for (int64_t y = 0; y < fullY; y += 8) {
            transposeBlock8x8(src + y * width + x, width, dst + x * height + y, height);
            if (pair) {
                transposeBlock8x8(src + y * width + x + 8, width, dst + (x + 8) * height + y,
                                  height);
            }
        }
    }
    transposeRemainder(src, width, height, dst, fullX, fullY);
}

__attribute__((target("avx2"))) void transposeRowsAvx2(const float* const* from, int64_t rows,
                                                       int64_t columns, float* const* to) {
    const int64_t fullC = columns / 8 * 8;
    const int64_t fullR = rows / 8 * 8;
    for (int64_t r = 0; r < fullR; r += 8) {
        for (int64_t c = 0; c < fullC; c += 8) {
            transposeBlock8x8([&](int i) { return from[r + i] + c; },
                              [&](int i) { return to[c + i] + r; });
        }
    }
    transposeRowsRemainder(from, rows, columns, to, fullC, fullR);
}

#else

void transposeRowsSse2(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    scalar::transposeRows(from, rows, columns, to);
}

void copyRowsSse2(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    scalar::copyRows(from, rows, columns, to);
}

void copyRowsAvx2(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    scalar::copyRows(from, rows, columns, to);
}

void zeroRowsSse2(float* const* to, int64_t rows, int64_t columns) {
    scalar::zeroRows(to, rows, columns);
}

void zeroRowsAvx2(float* const* to, int64_t rows, int64_t columns) {
    scalar::zeroRows(to, rows, columns);
}

void transposeRowsAvx2(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    scalar::transposeRows(from, rows, columns, to);
}

void transposePlaneSse2(const float* src, int64_t width, int64_t height, float* dst) {
    scalar::transposePlane(src, width, height, dst);
}

void transposePlaneAvx2(const float* src, int64_t width, int64_t height, float* dst) {
    scalar::transposePlane(src, width, height, dst);
}

#endif

void transposePlane(const float* src, int64_t width, int64_t height, float* dst) {
    switch (activeSimdLevel()) {
        case SimdLevel::avx512:
        case SimdLevel::avx2:
            return transposePlaneAvx2(src, width, height, dst);
        case SimdLevel::sse2:
            return transposePlaneSse2(src, width, height, dst);
        default:
            return scalar::transposePlane(src, width, height, dst);
    }
}

void transposeRows(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    switch (activeSimdLevel()) {
        case SimdLevel::avx512:
        case SimdLevel::avx2:
            return transposeRowsAvx2(from, rows, columns, to);
        case SimdLevel::sse2:
            return transposeRowsSse2(from, rows, columns, to);
        default:
            return scalar::transposeRows(from, rows, columns, to);
    }
}

void copyRows(const float* const* from, int64_t rows, int64_t columns, float* const* to) {
    switch (activeSimdLevel()) {
        case SimdLevel::avx512:
        case SimdLevel::avx2:
            return copyRowsAvx2(from, rows, columns, to);
        case SimdLevel::sse2:
            return copyRowsSse2(from, rows, columns, to);
        default:
            return scalar::copyRows(from, rows, columns, to);
    }
}

void zeroRows(float* const* to, int64_t rows, int64_t columns) {
    switch (activeSimdLevel()) {
        case SimdLevel::avx512:
        case SimdLevel::avx2:
            return zeroRowsAvx2(to, rows, columns);
        case SimdLevel::sse2:
            return zeroRowsSse2(to, rows, columns);
        default:
            return scalar::zeroRows(to, rows, columns);
    }
}

}  // namespace lumora
