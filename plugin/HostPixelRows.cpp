#include "plugin/HostPixelRows.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"

namespace lumora {

namespace {

constexpr int64_t kComponents = 4;

// The vector paths shuffle whole pixels: the colour components must lie in
// the pixel and not share a position.
bool useAvx2(const int32_t positions[3]) {
    for (int c = 0; c < 3; ++c) {
        if (positions[c] < 0 || positions[c] > 3) return false;
    }
    const bool distinct = positions[0] != positions[1] && positions[0] != positions[2] &&
                          positions[1] != positions[2];
    return LUMORA_SIMD_SSE2 && activeSimdLevel() >= SimdLevel::avx2 && distinct;
}

}  // namespace

void readPixelRow8(const uint8_t* pixels, int64_t width, const int32_t positions[3], uint8_t* row0,
                   uint8_t* row1, uint8_t* row2) {
    const uint8_t* c0 = pixels + positions[0];
    const uint8_t* c1 = pixels + positions[1];
    const uint8_t* c2 = pixels + positions[2];
    for (int64_t x = 0; x < width; ++x) {
        row0[x] = c0[kComponents * x];
        row1[x] = c1[kComponents * x];
        row2[x] = c2[kComponents * x];
    }
}

namespace scalar {

void readPixelRow214(const int16_t* pixels, int64_t width, const int32_t positions[3], float* row0,
                     float* row1, float* row2) {
    const int16_t* c0 = pixels + positions[0];
    const int16_t* c1 = pixels + positions[1];
    const int16_t* c2 = pixels + positions[2];
    for (int64_t x = 0; x < width; ++x) {
        row0[x] = float(c0[kComponents * x]) * kFixed214ToWorking;
        row1[x] = float(c1[kComponents * x]) * kFixed214ToWorking;
        row2[x] = float(c2[kComponents * x]) * kFixed214ToWorking;
    }
}

}  // namespace scalar

void readPixelRow214(const int16_t* pixels, int64_t width, const int32_t positions[3], float* row0,
                     float* row1, float* row2) {
    if (useAvx2(positions)) {
        avx2::readPixelRow214(pixels, width, positions, row0, row1, row2);
    } else {
        scalar::readPixelRow214(pixels, width, positions, row0, row1, row2);
    }
}

void writePixelRow8(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2, int64_t width,
                    const int32_t positions[3], uint8_t* pixels) {
    uint8_t* c0 = pixels + positions[0];
    uint8_t* c1 = pixels + positions[1];
    uint8_t* c2 = pixels + positions[2];
    for (int64_t x = 0; x < width; ++x) {
        c0[kComponents * x] = row0[x];
        c1[kComponents * x] = row1[x];
        c2[kComponents * x] = row2[x];
    }
}

int16_t fixed214FromWorking(float sample) {
    const float scaled = sample * kWorkingToFixed214;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    if (scaled != scaled) return 0;
    return static_cast<int16_t>(scaled);
}

namespace scalar {

void writePixelRow214(const float* row0, const float* row1, const float* row2, int64_t width,
                      const int32_t positions[3], int16_t* pixels) {
    int16_t* c0 = pixels + positions[0];
    int16_t* c1 = pixels + positions[1];
    int16_t* c2 = pixels + positions[2];
    for (int64_t x = 0; x < width; ++x) {
        c0[kComponents * x] = fixed214FromWorking(row0[x]);
        c1[kComponents * x] = fixed214FromWorking(row1[x]);
        c2[kComponents * x] = fixed214FromWorking(row2[x]);
    }
}

}  // namespace scalar

void writePixelRow214(const float* row0, const float* row1, const float* row2, int64_t width,
                      const int32_t positions[3], int16_t* pixels) {
    if (useAvx2(positions)) {
        avx2::writePixelRow214(row0, row1, row2, width, positions, pixels);
    } else {
        scalar::writePixelRow214(row0, row1, row2, width, positions, pixels);
    }
}

}  // namespace lumora
