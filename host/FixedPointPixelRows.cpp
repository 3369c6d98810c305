#include "host/FixedPointPixelRows.h"

#include <algorithm>

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "host/PixelPositions.h"
#include "host/SampleScaler.h"

namespace lumora {

namespace {

constexpr int32_t kFixedOne = 16384;

bool useAvx2(const int32_t (&positions)[4], int32_t maxval) {
    return LUMORA_SIMD_SSE2 && activeSimdLevel() >= SimdLevel::avx2 && isOrderOfFour(positions) &&
           maxval >= 1 && maxval <= 65535;
}

}  // namespace

namespace scalar {

void fixed214PixelsFromRgb16(const uint16_t* rgb, int64_t width, int32_t maxval,
                             const int32_t (&positions)[4], int16_t* pixels) {
    const SampleScaler scale{uint32_t(maxval), uint32_t(kFixedOne)};
    for (int64_t x = 0; x < width; ++x, rgb += 3, pixels += 4) {
        for (int c = 0; c < 3; ++c) pixels[positions[c]] = int16_t(scale(rgb[c]));
        pixels[positions[3]] = int16_t(kFixedOne);
    }
}

void rgb16FromFixed214Pixels(const int16_t* pixels, int64_t width, const int32_t (&positions)[4],
                             int32_t maxval, uint16_t* rgb) {
    const SampleScaler scale{uint32_t(kFixedOne), uint32_t(maxval)};
    for (int64_t x = 0; x < width; ++x, rgb += 3, pixels += 4) {
        for (int c = 0; c < 3; ++c) {
            rgb[c] =
                uint16_t(scale(uint32_t(std::clamp<int32_t>(pixels[positions[c]], 0, kFixedOne))));
        }
    }
}

}  // namespace scalar

void fixed214PixelsFromRgb16(const uint16_t* rgb, int64_t width, int32_t maxval,
                             const int32_t (&positions)[4], int16_t* pixels) {
    if (useAvx2(positions, maxval)) {
        avx2::fixed214PixelsFromRgb16(rgb, width, maxval, positions, pixels);
    } else {
        scalar::fixed214PixelsFromRgb16(rgb, width, maxval, positions, pixels);
    }
}

void rgb16FromFixed214Pixels(const int16_t* pixels, int64_t width, const int32_t (&positions)[4],
                             int32_t maxval, uint16_t* rgb) {
    if (useAvx2(positions, maxval)) {
        avx2::rgb16FromFixed214Pixels(pixels, width, positions, maxval, rgb);
    } else {
        scalar::rgb16FromFixed214Pixels(pixels, width, positions, maxval, rgb);
    }
}

}  // namespace lumora
