#include "engine/image/ImageConversions.h"

#include <algorithm>
#include <limits>

#include "engine/image/DitherTable.h"
#include "engine/image/SampleRounding.h"
#include "engine/kernels/RowPrefetch.h"
#include "engine/kernels/RowPrimitives.h"

namespace lumora {

namespace {

constexpr uint32_t kStoreDitherSeed = 0x8C10FC91u;
constexpr int64_t kDitherRowLength = 256;
constexpr int64_t kDitherRowCount = 4;

bool isUsableRowGeometry(SampleType srcType, SampleType dstType, int64_t width, int64_t rows) {
    // Keeps width * bytes per sample representable.
    constexpr int64_t kMaxWidth = std::numeric_limits<int64_t>::max() / 4;
    return isValidSampleType(srcType) && isValidSampleType(dstType) && width > 0 &&
           width <= kMaxWidth && rows > 0;
}

template <typename Src, typename Dst, typename RowKernel>
void forEachRow(const void* src, int64_t srcStride, void* dst, int64_t dstStride, int64_t rows,
                RowKernel kernel) {
    auto* srcBytes = static_cast<const uint8_t*>(src);
    auto* dstBytes = static_cast<uint8_t*>(dst);
    for (int64_t r = 0; r < rows; ++r) {
        kernel(reinterpret_cast<const Src*>(srcBytes + r * srcStride),
               reinterpret_cast<Dst*>(dstBytes + r * dstStride));
    }
}

// Rows with gaps between them, as a tile of a larger frame has: the hardware
// prefetchers follow contiguous rows by themselves, not these.
bool rowsOfATile(int64_t srcStride, int64_t rowBytes, int64_t rows) {
    return rows > 1 && srcStride > rowBytes;
}

// ---- Row kernels ----

void widenBytesTo16Row(const uint8_t* src, uint16_t* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(src[i] << 8);
}

void narrow16ToBytesRow(const uint16_t* src, uint8_t* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] >> 8);
}

void uint16ToFloatRow(const uint16_t* src, float* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * kUInt16ToWorkingScale;
}

void floatTo16Row(const float* src, uint16_t* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        dst[i] = static_cast<uint16_t>(roundToInt(clampFloat(src[i] * 257.0f, 0.0f, 65535.0f)));
    }
}

// The 16-bit store draws two dither bits per sample from d and refills d
// from the generator when it runs dry; the state runs on across rows.
struct Dither16State {
    uint32_t bits = kStoreDitherSeed;
    uint32_t generator = kStoreDitherSeed;
};

// Samples are taken from the last to the first; the order fixes which dither
// bits each sample gets, so it must not change.
void floatTo16DitheredRow(const float* src, uint16_t* dst, int64_t n, Dither16State& state) {
    // x * 1028 is four times the 16-bit value; these bounds keep every clamped result.
    constexpr float kLow = -8.0f;
    constexpr float kHigh = 4.0f * 65536.0f + 8.0f;
    for (int64_t i = n - 1; i >= 0; --i) {
        const int32_t fourTimes = roundToInt(clampFloat(src[i] * 1028.0f, kLow, kHigh)) +
                                  static_cast<int32_t>(state.bits & 3u) - 1;
        // Negative values clamp to 0, so a plain shift serves as the floor division.
        dst[i] = static_cast<uint16_t>(fourTimes < 0 ? 0 : std::min(fourTimes >> 2, 65535));
        state.bits >>= 2;
        if (state.bits == 0) {
            state.generator = pseudoRandomStep(state.generator);
            state.bits = state.generator;
        }
    }
}

void storeFloatRowsDithered8(const float* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                             int64_t width, int64_t rows) {
    auto* srcBytes = reinterpret_cast<const uint8_t*>(src);
    uint32_t generator = kStoreDitherSeed;
    int64_t offset = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const float* dither = ditherTable.data() + kDitherRowLength * (r % kDitherRowCount);
        floatToBytesDithered(reinterpret_cast<const float*>(srcBytes + r * srcStride), dither,
                             offset, dst + r * dstStride, width);
        // Multiples of 8 keep a vector of eight from wrapping inside the dither row.
        offset = (offset + (generator & 0x7Fu) + 8) & 0xF8;
        generator = pseudoRandomStep(generator);
    }
}

void storeFloatRowsDithered16(const float* src, int64_t srcStride, uint16_t* dst, int64_t dstStride,
                              int64_t width, int64_t rows) {
    Dither16State state;
    forEachRow<float, uint16_t>(
        src, srcStride, dst, dstStride, rows,
        [&](const float* s, uint16_t* d) { floatTo16DitheredRow(s, d, width, state); });
}

void copyRows(const void* src, int64_t srcStride, void* dst, int64_t dstStride, int64_t rowBytes,
              int64_t rows) {
    forEachRow<uint8_t, uint8_t>(src, srcStride, dst, dstStride, rows,
                                 [&](const uint8_t* s, uint8_t* d) { rowCopy(d, s, rowBytes); });
}

}  // namespace

void convertSampleRows(const void* src, SampleType srcType, int64_t srcStride, void* dst,
                       SampleType dstType, int64_t dstStride, int64_t width, int64_t rows) {
    if (!isUsableRowGeometry(srcType, dstType, width, rows)) return;
    if (srcType == dstType) {
        copyRows(src, srcStride, dst, dstStride, width * bytesPerSampleTable[srcType], rows);
        return;
    }
    const int64_t n = width;
    switch (srcType) {
        case stUInt8:
            if (dstType == stUInt16) {
                forEachRow<uint8_t, uint16_t>(src, srcStride, dst, dstStride, rows,
                                              [n](auto s, auto d) { widenBytesTo16Row(s, d, n); });
            } else {
                loadFloatRows8(static_cast<const uint8_t*>(src), srcStride,
                               static_cast<float*>(dst), dstStride, width, rows);
            }
            return;
        case stUInt16:
            if (dstType == stUInt8) {
                forEachRow<uint16_t, uint8_t>(src, srcStride, dst, dstStride, rows,
                                              [n](auto s, auto d) { narrow16ToBytesRow(s, d, n); });
            } else {
                loadFloatRows16(static_cast<const uint16_t*>(src), srcStride,
                                static_cast<float*>(dst), dstStride, width, rows);
            }
            return;
        case stFloat:
            if (dstType == stUInt8) {
                forEachRow<float, uint8_t>(src, srcStride, dst, dstStride, rows,
                                           [n](auto s, auto d) { floatToBytes(s, d, n); });
            } else {
                forEachRow<float, uint16_t>(src, srcStride, dst, dstStride, rows,
                                            [n](auto s, auto d) { floatTo16Row(s, d, n); });
            }
            return;
    }
}

void storeFloatRows(const float* src, int64_t srcStride, void* dst, SampleType dstType,
                    int64_t dstStride, int64_t width, int64_t rows) {
    if (!isUsableRowGeometry(stFloat, dstType, width, rows)) return;
    switch (dstType) {
        case stUInt8:
            storeFloatRowsDithered8(src, srcStride, static_cast<uint8_t*>(dst), dstStride, width,
                                    rows);
            return;
        case stUInt16:
            storeFloatRowsDithered16(src, srcStride, static_cast<uint16_t*>(dst), dstStride, width,
                                     rows);
            return;
        case stFloat:
            copyRows(src, srcStride, dst, dstStride, width * bytesPerSampleTable[stFloat], rows);
            return;
    }
}

void loadFloatRows8(const uint8_t* src, int64_t srcStride, float* dst, int64_t dstStride,
                    int64_t width, int64_t rows) {
    if (!isUsableRowGeometry(stUInt8, stFloat, width, rows)) return;
    const bool prefetch = rowsOfATile(srcStride, width, rows);
    forEachRow<uint8_t, float>(src, srcStride, dst, dstStride, rows, [=](auto s, auto d) {
        if (prefetch) prefetchRow(s + kPrefetchRowsAhead * srcStride, width);
        bytesToFloat(s, d, width);
    });
}

void loadFloatRows16(const uint16_t* src, int64_t srcStride, float* dst, int64_t dstStride,
                     int64_t width, int64_t rows) {
    if (!isUsableRowGeometry(stUInt16, stFloat, width, rows)) return;
    const int64_t rowBytes = width * int64_t(sizeof(uint16_t));
    const bool prefetch = rowsOfATile(srcStride, rowBytes, rows);
    forEachRow<uint16_t, float>(src, srcStride, dst, dstStride, rows, [=](auto s, auto d) {
        if (prefetch) {
            prefetchRow(reinterpret_cast<const uint8_t*>(s) + kPrefetchRowsAhead * srcStride,
                        rowBytes);
        }
        uint16ToFloatRow(s, d, width);
    });
}

}  // namespace lumora
