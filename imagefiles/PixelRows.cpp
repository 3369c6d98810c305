#include "imagefiles/PixelRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumora {

namespace {

constexpr float kTiffFloatExponent = 0.45454544f;

template <class T>
T loadSample(const uint8_t* src, size_t index) {
    T value;
    std::memcpy(&value, src + index * sizeof(T), sizeof(T));
    return value;
}

}  // namespace

float tiffFloatToSample(float x) {
    if (x > 0.0f) return 255.0f * std::pow(x, kTiffFloatExponent);
    return -255.0f * std::pow(-x, kTiffFloatExponent);
}

void splitPixels8(const uint8_t* src, size_t stride, const int order[3], size_t n, uint8_t* dst0,
                  uint8_t* dst1, uint8_t* dst2) {
    for (size_t x = 0; x < n; ++x, src += stride) {
        dst0[x] = src[order[0]];
        dst1[x] = src[order[1]];
        dst2[x] = src[order[2]];
    }
}

void repeatRowUpwards(uint8_t* plane, size_t rowBytes, size_t row) {
    // Rows `first` to `row` hold the row; each pass copies as many of them as
    // are still missing, at most all of them, just above.
    size_t first = row;
    while (first > 0) {
        const size_t n = std::min(row + 1 - first, first);
        std::memcpy(plane + (first - n) * rowBytes, plane + first * rowBytes, n * rowBytes);
        first -= n;
    }
}

void gatherSamples8(const uint8_t* src, size_t stride, size_t n, bool invert, uint8_t* dst) {
    const uint8_t mask = invert ? 0xFF : 0;
    for (size_t x = 0; x < n; ++x) dst[x] = src[x * stride] ^ mask;
}

void gatherSamples16(const uint8_t* src, size_t stride, size_t n, bool invert, uint16_t* dst) {
    const uint16_t mask = invert ? 0xFFFF : 0;
    for (size_t x = 0; x < n; ++x) dst[x] = loadSample<uint16_t>(src, x * stride) ^ mask;
}

void gatherSamplesFloat(const uint8_t* src, size_t stride, size_t n, bool invert, float* dst) {
    for (size_t x = 0; x < n; ++x) {
        const float v = tiffFloatToSample(loadSample<float>(src, x * stride));
        dst[x] = invert ? 255.0f - v : v;
    }
}

}  // namespace lumora
