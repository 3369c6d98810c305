#include "plugin/HostPixelRows.h"

namespace lumora {

namespace {
constexpr int64_t kComponents = 4;
}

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

}  // namespace lumora
