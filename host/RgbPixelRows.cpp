#include "host/RgbPixelRows.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "host/PixelPositions.h"

namespace lumora {

namespace {

bool useAvx2(const int32_t (&positions)[4]) {
    return LUMORA_SIMD_SSE2 && activeSimdLevel() >= SimdLevel::avx2 && isOrderOfFour(positions);
}

}  // namespace

namespace scalar {

void hostPixelsFromRgb8(const uint8_t* rgb, int64_t width, const int32_t (&positions)[4],
                        uint8_t* pixels) {
    const int32_t r = positions[0], g = positions[1], b = positions[2], fourth = positions[3];
    for (int64_t x = 0; x < width; ++x, rgb += 3, pixels += 4) {
        pixels[r] = rgb[0];
        pixels[g] = rgb[1];
        pixels[b] = rgb[2];
        pixels[fourth] = 255;
    }
}

void rgb8FromHostPixels(const uint8_t* pixels, int64_t width, const int32_t (&positions)[4],
                        uint8_t* rgb) {
    const int32_t r = positions[0], g = positions[1], b = positions[2];
    for (int64_t x = 0; x < width; ++x, rgb += 3, pixels += 4) {
        rgb[0] = pixels[r];
        rgb[1] = pixels[g];
        rgb[2] = pixels[b];
    }
}

}  // namespace scalar

void hostPixelsFromRgb8(const uint8_t* rgb, int64_t width, const int32_t (&positions)[4],
                        uint8_t* pixels) {
    if (useAvx2(positions)) {
        avx2::hostPixelsFromRgb8(rgb, width, positions, pixels);
    } else {
        scalar::hostPixelsFromRgb8(rgb, width, positions, pixels);
    }
}

void rgb8FromHostPixels(const uint8_t* pixels, int64_t width, const int32_t (&positions)[4],
                        uint8_t* rgb) {
    if (useAvx2(positions)) {
        avx2::rgb8FromHostPixels(pixels, width, positions, rgb);
    } else {
        scalar::rgb8FromHostPixels(pixels, width, positions, rgb);
    }
}

}  // namespace lumora
