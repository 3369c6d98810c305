#include "engine/temporal/OverlappedBlockCompensation.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "engine/foundation/Malloc.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/temporal/OverlappedBlockCompensationAvx2.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace lumora {

namespace {

constexpr int64_t kWindow = kCompensationWindow;
constexpr int64_t kWindowSamples = kWindow * kWindow;
// A block's window starts this far up and left of the block.
constexpr int64_t kWindowLead = 8;
// Windows whose source lies farther than this past a border add nothing.
constexpr int64_t kMirrorReach = 16;

// ---- Weight tables ----

struct WeightTables {
    alignas(16) int16_t w16[kWindowSamples];
    alignas(16) int32_t w32[kWindowSamples];
    alignas(16) float wFloat[kWindowSamples];
    // Windows of ones: accumulating them gives the weight sums.
    alignas(16) uint8_t ones8[kWindowSamples];
    alignas(16) uint16_t ones16[kWindowSamples];
    alignas(16) float onesFloat[kWindowSamples];

    WeightTables() {
        for (int64_t i = 0; i < kWindow; ++i) {
            for (int64_t j = 0; j < kWindow; ++j) {
                const int64_t rowTent = 16 - (i > 16 ? i - 16 : 16 - i);
                const int64_t columnTent = 16 - (j > 16 ? j - 16 : 16 - j);
                const int64_t w = rowTent * columnTent / 16;
                const int64_t k = i * kWindow + j;
                w16[k] = static_cast<int16_t>(w);
                w32[k] = static_cast<int32_t>(w);
                wFloat[k] = static_cast<float>(w);
                ones8[k] = 1;
                ones16[k] = 1;
                onesFloat[k] = 1.0f;
            }
        }
    }
};

const WeightTables& weightTables() {
    static const WeightTables tables;
    return tables;
}

// ---- Element types by sample type ----

template <class Sample>
struct CompensationTypes;

template <>
struct CompensationTypes<uint8_t> {
    using Accumulator = int16_t;
    using Weight = int16_t;
    using Reciprocal = uint16_t;
    static const Weight* weights() { return weightTables().w16; }
    static const uint8_t* ones() { return weightTables().ones8; }
};

template <>
struct CompensationTypes<uint16_t> {
    using Accumulator = int32_t;
    using Weight = int32_t;
    using Reciprocal = uint32_t;
    static const Weight* weights() { return weightTables().w32; }
    static const uint16_t* ones() { return weightTables().ones16; }
};

template <>
struct CompensationTypes<float> {
    using Accumulator = float;
    using Weight = float;
    using Reciprocal = float;
    static const Weight* weights() { return weightTables().wFloat; }
    static const float* ones() { return weightTables().onesFloat; }
};

int64_t accumulatorElementSize(SampleType type) {
    return type == stUInt8 ? 2 : 4;
}

int64_t ringStride(int64_t width, int64_t elementSize) {
    return (elementSize * (width + 2 * kMotionMargin) + 15) & ~int64_t(15);
}

// Mirrors an index into 0..n - 1 without repeating the edge sample (-1 reads
// 1, n reads n - 2); folds again on planes narrower than the reach.
int64_t mirrorIndex(int64_t r, int64_t n) {
    if (n <= 1) return 0;
    while (r < 0 || r >= n) r = r < 0 ? -r : 2 * n - 2 - r;
    return r;
}

// Every row of a window mirrors its columns alike: they are found once, and
// rows whose columns all lie inside the plane are copied whole.
template <class T>
void copyMirroredWindow(const T* source, int64_t width, int64_t height, int64_t sx, int64_t sy,
                        T* window) {
    int64_t columns[kWindow];
    for (int64_t j = 0; j < kWindow; ++j) columns[j] = mirrorIndex(sx + j, width);
    const bool columnsInside = sx >= 0 && sx <= width - kWindow;
    for (int64_t i = 0; i < kWindow; ++i) {
        const T* row = source + mirrorIndex(sy + i, height) * width;
        T* out = window + i * kWindow;
        if (columnsInside) {
            std::memcpy(out, row + sx, sizeof(T) * size_t(kWindow));
            continue;
        }
        for (int64_t j = 0; j < kWindow; ++j) out[j] = row[columns[j]];
    }
}

// ---- Scalar kernels ----

template <class Sample, class Weight, class Accumulator>
void accumulateScalar(const Sample* window, int64_t windowStride, const Weight* weights,
                      Accumulator* const* rows, int64_t column, int64_t rowCount) {
    for (int64_t i = 0; i < rowCount; ++i) {
        Accumulator* out = rows[i] + column;
        const Sample* in = window + i * windowStride;
        const Weight* w = weights + i * kWindow;
        for (int64_t j = 0; j < kWindow; ++j)
            out[j] = static_cast<Accumulator>(out[j] + w[j] * in[j]);
    }
}

// ---- Typed plane work ----

// Rows first .. end - 1 of the window whose first row adds to rows[0].
template <class Sample>
void accumulateWindowRows(const Sample* window, int64_t windowStride,
                          typename CompensationTypes<Sample>::Accumulator* const* rows,
                          int64_t column, int64_t first, int64_t end) {
    accumulateWeightedWindow(window + first * windowStride, windowStride,
                             CompensationTypes<Sample>::weights() + first * kWindow, rows + first,
                             column, end - first);
}

template <class Sample>
class PlaneCompensation {
public:
    using Types = CompensationTypes<Sample>;
    using Accumulator = typename Types::Accumulator;
    using Reciprocal = typename Types::Reciprocal;

    PlaneCompensation(const Sample* source, Sample* output, int64_t width, int64_t height,
                      void* ring, void** ringRows, const void* const* reciprocalRows)
        : source_(source),
          output_(output),
          width_(width),
          height_(height),
          stride_(ringStride(width, sizeof(Accumulator))),
          rows_(reinterpret_cast<Accumulator**>(ringRows)),
          reciprocalRows_(reciprocalRows) {
        // Row r (-8 <= r < height + 8) lives in ring row (r + 8) mod 32.
        auto* base = static_cast<uint8_t*>(ring);
        for (int64_t r = -kMotionMargin; r < height + kMotionMargin; ++r) {
            uint8_t* ringRow = base + ((r + kMotionMargin) % kWindow) * stride_;
            rows_[r + kMotionMargin] = reinterpret_cast<Accumulator*>(ringRow) + kMotionMargin;
        }
    }

    // Output rows firstRow .. endRow - 1: only the block rows whose windows
    // reach them, in the order of a whole-plane run, so that every sample
    // sums the same terms in the same order from the same zero.
    void run(const MotionBlock* blocks, int64_t blocksX, int64_t blocksY, int64_t firstRow,
             int64_t endRow) {
        firstRow_ = firstRow;
        endRow_ = endRow;
        int64_t cleared = kNotStarted, written = firstRow;
        for (int64_t i = 0; i < blocksY; ++i) {
            const MotionBlock* row = blocks + i * blocksX;
            const int64_t y = row[0].y;
            if (y + kWindow - kWindowLead <= firstRow) continue;
            if (y - kWindowLead >= endRow) break;
            if (cleared == kNotStarted)
                cleared = std::max<int64_t>(-kMotionMargin, y - kWindowLead);
            for (; cleared < y + kWindow - kWindowLead; ++cleared) clearRow(cleared);
            for (int64_t j = 0; j < blocksX; ++j) addBlock(row[j]);
            // Rows above the next block row's windows are complete.
            const int64_t next = i + 1 < blocksY ? row[blocksX].y - kWindowLead : height_;
            const int64_t limit = std::min(next, endRow);
            for (; written < limit; ++written) finishRow(written);
        }
    }

private:
    static constexpr int64_t kNotStarted = INT64_MIN;

    Accumulator* rowAt(int64_t r) const { return rows_[r + kMotionMargin]; }

    void clearRow(int64_t r) { std::memset(rowAt(r) - kMotionMargin, 0, size_t(stride_)); }

    // Only the window rows inside firstRow_ .. endRow_ - 1: the others are
    // never normalised (outside the plane, or another band's), and a row's
    // sum does not depend on them.
    void addBlock(const MotionBlock& block) {
        const int64_t sx = int64_t(block.x) + block.vx - kWindowLead;
        const int64_t sy = int64_t(block.y) + block.vy - kWindowLead;
        const int64_t top = int64_t(block.y) - kWindowLead;
        const int64_t first = std::max<int64_t>(0, firstRow_ - top);
        const int64_t end = std::min<int64_t>(kWindow, endRow_ - top);
        if (first >= end) return;
        Accumulator* const* windowRows = rows_ + block.y;  // row y - 8 onwards
        const int64_t column = block.x - kWindowLead;
        if (sx >= 0 && sx <= width_ - kWindow && sy >= 0 && sy <= height_ - kWindow) {
            accumulateWindowRows(source_ + sy * width_ + sx, width_, windowRows, column, first,
                                 end);
            return;
        }
        if (sx < -kMirrorReach || sx > width_ - kMirrorReach || sy < -kMirrorReach ||
            sy > height_ - kMirrorReach) {
            return;  // too far out: the block adds nothing
        }
        alignas(16) Sample window[kWindowSamples];
        copyMirroredWindow(source_, width_, height_, sx, sy, window);
        accumulateWindowRows(window, kWindow, windowRows, column, first, end);
    }

    void finishRow(int64_t r) {
        normaliseAccumulatedRow(rowAt(r), static_cast<const Reciprocal*>(reciprocalRows_[r]),
                                output_ + r * width_, width_);
    }

    const Sample* source_;
    Sample* output_;
    int64_t width_, height_, stride_;
    Accumulator** rows_;
    const void* const* reciprocalRows_;
    int64_t firstRow_ = 0, endRow_ = 0;  // the output rows of the running run()
};

// Accumulates the ones window of every block into a zeroed plane of the
// accumulator type: afterwards it holds the weight sum of every sample.
template <class Sample>
void accumulateWeightSumsTyped(const PlaneDescriptor& plane) {
    using Accumulator = typename CompensationTypes<Sample>::Accumulator;
    const int64_t width = plane.width, height = plane.height;
    std::memset(plane.buffer, 0, size_t(plane.allocationSize));
    std::vector<Accumulator*> rows(size_t(height + 2 * kMotionMargin));
    for (int64_t r = -kMotionMargin; r < height + kMotionMargin; ++r)
        rows[size_t(r + kMotionMargin)] = reinterpret_cast<Accumulator*>(plane.row(r));
    const int64_t blocksX = (width + 15) / 16, blocksY = (height + 15) / 16;
    for (int64_t i = 0; i < blocksY; ++i) {
        const int64_t y = 16 * i < height - 16 ? 16 * i : height - 16;
        for (int64_t j = 0; j < blocksX; ++j) {
            const int64_t x = 16 * j < width - 16 ? 16 * j : width - 16;
            accumulateWindowRows(CompensationTypes<Sample>::ones(), kWindow, rows.data() + y,
                                 x - kWindowLead, 0, kWindow);
        }
    }
}

// The + 128 and + 64 in the numerators make up for the truncations of the
// normalisation, so that a uniform area comes back exactly.
uint16_t reciprocal8(int64_t sum) {
    return sum > 0 ? static_cast<uint16_t>(65664 / sum) : 0;
}

uint32_t reciprocal16(int64_t sum) {
    return sum > 1 ? static_cast<uint32_t>((uint64_t(2147483712) / uint64_t(sum)) * 2) : 0;
}

}  // namespace

const int16_t* compensationWeights16() {
    return weightTables().w16;
}

const int32_t* compensationWeights32() {
    return weightTables().w32;
}

const float* compensationWeightsFloat() {
    return weightTables().wFloat;
}

// ---- Scalar references ----

namespace scalar {

void accumulateWeightedWindow(const uint8_t* window, int64_t windowStride, const int16_t* weights,
                              int16_t* const* accumulatorRows, int64_t column, int64_t rowCount) {
    accumulateScalar(window, windowStride, weights, accumulatorRows, column, rowCount);
}

void accumulateWeightedWindow(const uint16_t* window, int64_t windowStride, const int32_t* weights,
                              int32_t* const* accumulatorRows, int64_t column, int64_t rowCount) {
    accumulateScalar(window, windowStride, weights, accumulatorRows, column, rowCount);
}

void accumulateWeightedWindow(const float* window, int64_t windowStride, const float* weights,
                              float* const* accumulatorRows, int64_t column, int64_t rowCount) {
    accumulateScalar(window, windowStride, weights, accumulatorRows, column, rowCount);
}

void normaliseAccumulatedRow(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out,
                             int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        const int32_t v = (int32_t(accumulator[x]) * int32_t(reciprocal[x])) >> 16;
        out[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

void normaliseAccumulatedRow(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out,
                             int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        const uint64_t v =
            (uint64_t(static_cast<uint32_t>(accumulator[x])) * uint64_t(reciprocal[x])) >> 32;
        out[x] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
    }
}

void normaliseAccumulatedRow(const float* accumulator, const float* reciprocal, float* out,
                             int64_t width) {
    for (int64_t x = 0; x < width; ++x) out[x] = accumulator[x] * reciprocal[x];
}

}  // namespace scalar

// ---- Vector bodies ----

#if LUMORA_SIMD_SSE2

void accumulateWeightedWindow(const uint8_t* window, int64_t windowStride, const int16_t* weights,
                              int16_t* const* accumulatorRows, int64_t column, int64_t rowCount) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        return avx2::accumulateWeightedWindow(window, windowStride, weights, accumulatorRows,
                                              column, rowCount);
    }
    const __m128i zero = _mm_setzero_si128();
    for (int64_t i = 0; i < rowCount; ++i) {
        int16_t* out = accumulatorRows[i] + column;
        const uint8_t* in = window + i * windowStride;
        const int16_t* w = weights + i * kWindow;
        for (int64_t j = 0; j < kWindow; j += 16) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
            const __m128i low = _mm_unpacklo_epi8(samples, zero);
            const __m128i high = _mm_unpackhi_epi8(samples, zero);
            auto* a0 = reinterpret_cast<__m128i*>(out + j);
            auto* a1 = reinterpret_cast<__m128i*>(out + j + 8);
            const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
            const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j + 8));
            _mm_storeu_si128(a0, _mm_add_epi16(_mm_loadu_si128(a0), _mm_mullo_epi16(low, w0)));
            _mm_storeu_si128(a1, _mm_add_epi16(_mm_loadu_si128(a1), _mm_mullo_epi16(high, w1)));
        }
    }
}

void accumulateWeightedWindow(const uint16_t* window, int64_t windowStride, const int32_t* weights,
                              int32_t* const* accumulatorRows, int64_t column, int64_t rowCount) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        return avx2::accumulateWeightedWindow(window, windowStride, weights, accumulatorRows,
                                              column, rowCount);
    }
    for (int64_t i = 0; i < rowCount; ++i) {
        int32_t* out = accumulatorRows[i] + column;
        const uint16_t* in = window + i * windowStride;
        const int32_t* w = weights + i * kWindow;
        for (int64_t j = 0; j < kWindow; j += 8) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
            // The weights (0..16) fit 16 bits: 16 x 16 -> 32-bit products.
            const __m128i w16 =
                _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j + 4)));
            const __m128i productLow = _mm_mullo_epi16(samples, w16);
            const __m128i productHigh = _mm_mulhi_epu16(samples, w16);
            auto* a0 = reinterpret_cast<__m128i*>(out + j);
            auto* a1 = reinterpret_cast<__m128i*>(out + j + 4);
            _mm_storeu_si128(a0, _mm_add_epi32(_mm_loadu_si128(a0),
                                               _mm_unpacklo_epi16(productLow, productHigh)));
            _mm_storeu_si128(a1, _mm_add_epi32(_mm_loadu_si128(a1),
                                               _mm_unpackhi_epi16(productLow, productHigh)));
        }
    }
}

void accumulateWeightedWindow(const float* window, int64_t windowStride, const float* weights,
                              float* const* accumulatorRows, int64_t column, int64_t rowCount) {
    if (activeSimdLevel() >= SimdLevel::avx2) {
        return avx2::accumulateWeightedWindow(window, windowStride, weights, accumulatorRows,
                                              column, rowCount);
    }
    for (int64_t i = 0; i < rowCount; ++i) {
        float* out = accumulatorRows[i] + column;
        const float* in = window + i * windowStride;
        const float* w = weights + i * kWindow;
        for (int64_t j = 0; j < kWindow; j += 4) {
            const __m128 product = _mm_mul_ps(_mm_loadu_ps(in + j), _mm_loadu_ps(w + j));
            _mm_storeu_ps(out + j, _mm_add_ps(_mm_loadu_ps(out + j), product));
        }
    }
}

// The signed high-half multiply is exact here because both the accumulator
// (at most 32 x 255) and the reciprocal (at most 65664 / 4) stay below 32768.
void normaliseAccumulatedRow(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out,
                             int64_t width) {
    int64_t x = 0;
    if (activeSimdLevel() >= SimdLevel::avx2)
        x = avx2::normaliseAccumulatedRow(accumulator, reciprocal, out, width);
    for (; x + 16 <= width; x += 16) {
        const auto load = [](const void* p) {
            return _mm_loadu_si128(static_cast<const __m128i*>(p));
        };
        const __m128i v0 = _mm_mulhi_epi16(load(accumulator + x), load(reciprocal + x));
        const __m128i v1 = _mm_mulhi_epi16(load(accumulator + x + 8), load(reciprocal + x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v0, v1));
    }
    scalar::normaliseAccumulatedRow(accumulator + x, reciprocal + x, out + x, width - x);
}

// Accumulators are non-negative sums below 2^31, so the high halves of the
// products stay below 2^31 and the signed pack limits them to 0..65535.
void normaliseAccumulatedRow(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out,
                             int64_t width) {
    const __m128i bias32 = _mm_set1_epi32(32768);
    const __m128i bias16 = _mm_set1_epi16(-32768);
    const auto highHalves = [](__m128i a, __m128i q) {
        const __m128i even = _mm_mul_epu32(a, q);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(q, 32));
        // High dwords: lanes 1 and 3 of even, of odd; interleave back to 0..3.
        const __m128i evenHigh = _mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128i oddHigh = _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_unpacklo_epi32(evenHigh, oddHigh);
    };
    int64_t x = 0;
    if (activeSimdLevel() >= SimdLevel::avx2)
        x = avx2::normaliseAccumulatedRow(accumulator, reciprocal, out, width);
    for (; x + 8 <= width; x += 8) {
        const auto load = [](const void* p) {
            return _mm_loadu_si128(static_cast<const __m128i*>(p));
        };
        const __m128i v0 =
            _mm_sub_epi32(highHalves(load(accumulator + x), load(reciprocal + x)), bias32);
        const __m128i v1 =
            _mm_sub_epi32(highHalves(load(accumulator + x + 4), load(reciprocal + x + 4)), bias32);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_xor_si128(_mm_packs_epi32(v0, v1), bias16));
    }
    scalar::normaliseAccumulatedRow(accumulator + x, reciprocal + x, out + x, width - x);
}

void normaliseAccumulatedRow(const float* accumulator, const float* reciprocal, float* out,
                             int64_t width) {
    int64_t x = 0;
    if (activeSimdLevel() >= SimdLevel::avx2)
        x = avx2::normaliseAccumulatedRow(accumulator, reciprocal, out, width);
    for (; x + 4 <= width; x += 4)
        _mm_storeu_ps(out + x,
                      _mm_mul_ps(_mm_loadu_ps(accumulator + x), _mm_loadu_ps(reciprocal + x)));
    scalar::normaliseAccumulatedRow(accumulator + x, reciprocal + x, out + x, width - x);
}

#else

void accumulateWeightedWindow(const uint8_t* window, int64_t windowStride, const int16_t* weights,
                              int16_t* const* accumulatorRows, int64_t column, int64_t rowCount) {
    scalar::accumulateWeightedWindow(window, windowStride, weights, accumulatorRows, column,
                                     rowCount);
}

void accumulateWeightedWindow(const uint16_t* window, int64_t windowStride, const int32_t* weights,
                              int32_t* const* accumulatorRows, int64_t column, int64_t rowCount) {
    scalar::accumulateWeightedWindow(window, windowStride, weights, accumulatorRows, column,
                                     rowCount);
}

void accumulateWeightedWindow(const float* window, int64_t windowStride, const float* weights,
                              float* const* accumulatorRows, int64_t column, int64_t rowCount) {
    scalar::accumulateWeightedWindow(window, windowStride, weights, accumulatorRows, column,
                                     rowCount);
}

void normaliseAccumulatedRow(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out,
                             int64_t width) {
    scalar::normaliseAccumulatedRow(accumulator, reciprocal, out, width);
}

void normaliseAccumulatedRow(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out,
                             int64_t width) {
    scalar::normaliseAccumulatedRow(accumulator, reciprocal, out, width);
}

void normaliseAccumulatedRow(const float* accumulator, const float* reciprocal, float* out,
                             int64_t width) {
    scalar::normaliseAccumulatedRow(accumulator, reciprocal, out, width);
}

#endif

// ---- Weight-sum reciprocal ----

WeightSumReciprocal::~WeightSumReciprocal() {
    release();
}

void WeightSumReciprocal::release() {
    if (rows_ != nullptr) Free(rows_);
    if (plane_.buffer != nullptr) Free(plane_.buffer);
    rows_ = nullptr;
    plane_.clear();
}

void WeightSumReciprocal::build(int64_t width, int64_t height, SampleType type) {
    release();
    try {
        plane_.init(width, height, kMotionMargin, type == stUInt8 ? 2 : 4);
        plane_.attach(Malloc(plane_.allocationSize, 0));
        accumulateWeightSums(type);
        replaceSumsByReciprocals(type);
        rows_ = static_cast<const void**>(Malloc(height * int64_t(sizeof(void*)), 0));
        shareEqualRows();
    } catch (...) {
        release();
        throw;
    }
}

void WeightSumReciprocal::accumulateWeightSums(SampleType type) {
    switch (type) {
        case stUInt8:
            return accumulateWeightSumsTyped<uint8_t>(plane_);
        case stUInt16:
            return accumulateWeightSumsTyped<uint16_t>(plane_);
        case stFloat:
            return accumulateWeightSumsTyped<float>(plane_);
    }
}

void WeightSumReciprocal::replaceSumsByReciprocals(SampleType type) {
    for (int64_t r = 0; r < plane_.height; ++r) {
        uint8_t* row = plane_.row(r);
        for (int64_t c = 0; c < plane_.width; ++c) {
            switch (type) {
                case stUInt8: {
                    auto* p = reinterpret_cast<uint16_t*>(row) + c;
                    *p = reciprocal8(*reinterpret_cast<int16_t*>(p));
                    break;
                }
                case stUInt16: {
                    auto* p = reinterpret_cast<uint32_t*>(row) + c;
                    *p = reciprocal16(*reinterpret_cast<int32_t*>(p));
                    break;
                }
                case stFloat: {
                    auto* p = reinterpret_cast<float*>(row) + c;
                    *p = *p > 0.0f ? 1.0f / *p : 0.0f;
                    break;
                }
            }
        }
    }
}

// Interior rows repeat with the block period; sharing them keeps the rows
// the normalisation reads few and hot in the cache.
void WeightSumReciprocal::shareEqualRows() {
    std::vector<int64_t> distinct;
    for (int64_t r = 0; r < plane_.height; ++r) {
        rows_[r] = plane_.row(r);
        for (int64_t first : distinct) {
            if (std::memcmp(plane_.row(first), plane_.row(r), size_t(plane_.rowBytes)) == 0) {
                rows_[r] = plane_.row(first);
                break;
            }
        }
        if (rows_[r] == plane_.row(r)) distinct.push_back(r);
    }
}

// ---- Plane compensation ----

int64_t compensationRingBytes(int64_t width, SampleType type) {
    return kWindow * ringStride(width, accumulatorElementSize(type));
}

int64_t compensationRowTableBytes(int64_t height) {
    return (height + 2 * kMotionMargin) * int64_t(sizeof(void*));
}

void compensatePlane(const void* source, void* output, int64_t width, int64_t height,
                     SampleType type, const MotionBlock* blocks, int64_t blocksX, int64_t blocksY,
                     void* ring, void** ringRows, const void* const* reciprocalRows) {
    compensatePlaneRows(source, output, width, height, type, blocks, blocksX, blocksY, 0, height,
                        ring, ringRows, reciprocalRows);
}

void compensatePlaneRows(const void* source, void* output, int64_t width, int64_t height,
                         SampleType type, const MotionBlock* blocks, int64_t blocksX,
                         int64_t blocksY, int64_t firstRow, int64_t endRow, void* ring,
                         void** ringRows, const void* const* reciprocalRows) {
    firstRow = std::max<int64_t>(firstRow, 0);
    endRow = std::min(endRow, height);
    if (firstRow >= endRow) return;
    switch (type) {
        case stUInt8:
            PlaneCompensation<uint8_t>(static_cast<const uint8_t*>(source),
                                       static_cast<uint8_t*>(output), width, height, ring, ringRows,
                                       reciprocalRows)
                .run(blocks, blocksX, blocksY, firstRow, endRow);
            return;
        case stUInt16:
            PlaneCompensation<uint16_t>(static_cast<const uint16_t*>(source),
                                        static_cast<uint16_t*>(output), width, height, ring,
                                        ringRows, reciprocalRows)
                .run(blocks, blocksX, blocksY, firstRow, endRow);
            return;
        case stFloat:
            PlaneCompensation<float>(static_cast<const float*>(source), static_cast<float*>(output),
                                     width, height, ring, ringRows, reciprocalRows)
                .run(blocks, blocksX, blocksY, firstRow, endRow);
            return;
    }
}

}  // namespace lumora
