#include "engine/temporal/MotionPyramid.h"

#include <algorithm>

#include "engine/image/Image.h"

namespace lumora {

namespace {

// A band's rows stay whole on levels 0 .. kBandLevels - 1 (32 >> 5 = 1).
constexpr int64_t kBandLevels = 6;

void fillMotionLumaRows(const Image& image, const PlaneDescriptor& level, int64_t firstRow,
                        int64_t endRow) {
    const int image0 = 0;
    const int image1 = image.singleBuffer ? 0 : 1;
    const int image2 = image.singleBuffer ? 0 : 2;
    for (int64_t y = firstRow; y < endRow; ++y) {
        const int64_t at = y * image.width;
        uint8_t* out = level.row(y);
        switch (image.sampleType) {
            case stUInt8: {
                const auto plane = [&](int p) {
                    return static_cast<const uint8_t*>(image.planes[p]) + at;
                };
                motionLumaRow(plane(image0), plane(image1), plane(image2), out, level.width);
                break;
            }
            case stUInt16: {
                const auto plane = [&](int p) {
                    return static_cast<const uint16_t*>(image.planes[p]) + at;
                };
                motionLumaRow(plane(image0), plane(image1), plane(image2), out, level.width);
                break;
            }
            case stFloat: {
                const auto plane = [&](int p) {
                    return static_cast<const float*>(image.planes[p]) + at;
                };
                motionLumaRow(plane(image0), plane(image1), plane(image2), out, level.width);
                break;
            }
        }
    }
}

// Rows firstRow .. endRow - 1 of coarse from rows 2 firstRow .. 2 endRow - 1
// of fine (their samples only, not the margins).
void halveRows(const PlaneDescriptor& fine, const PlaneDescriptor& coarse, int64_t firstRow,
               int64_t endRow) {
    for (int64_t y = firstRow; y < endRow; ++y) {
        halveMotionRows(fine.row(2 * y), fine.row(2 * y + 1), coarse.row(y), coarse.width);
    }
}

}  // namespace

MotionLevelGeometry computeMotionLevels(int64_t width, int64_t height) {
    MotionLevelGeometry geometry;
    int64_t w = width, h = height;
    for (;;) {
        const int64_t m = geometry.levelCount++;
        geometry.width[m] = w;
        geometry.height[m] = h;
        geometry.blocksX[m] = (w + kMotionBlockSize - 1) / kMotionBlockSize;
        geometry.blocksY[m] = (h + kMotionBlockSize - 1) / kMotionBlockSize;
        w >>= 1;
        h >>= 1;
        if (w < kMotionBlockSize || h < kMotionBlockSize) break;
        if (geometry.levelCount == kMaxMotionLevels) break;
    }
    return geometry;
}

int64_t motionPyramidBandCount(int64_t height) {
    return (height + kMotionPyramidBandRows - 1) / kMotionPyramidBandRows;
}

void fillMotionPyramidBand(const Image& image, const PlaneDescriptor* levels, int64_t levelCount,
                           int64_t band) {
    const int64_t bandLevels = std::min(levelCount, kBandLevels);
    for (int64_t m = 0; m < bandLevels; ++m) {
        const int64_t first = std::min((band * kMotionPyramidBandRows) >> m, levels[m].height);
        const int64_t end = std::min(((band + 1) * kMotionPyramidBandRows) >> m, levels[m].height);
        if (m == 0) {
            fillMotionLumaRows(image, levels[0], first, end);
        } else {
            halveRows(levels[m - 1], levels[m], first, end);
        }
    }
}

void finishMotionPyramid(const PlaneDescriptor* levels, int64_t levelCount) {
    for (int64_t m = kBandLevels; m < levelCount; ++m)
        halveRows(levels[m - 1], levels[m], 0, levels[m].height);
    for (int64_t m = 0; m < levelCount; ++m) levels[m].mirrorMargins(kMotionMargin);
}

void fillMotionPyramid(const Image& image, const PlaneDescriptor* levels, int64_t levelCount) {
    const int64_t bands = motionPyramidBandCount(levels[0].height);
    for (int64_t band = 0; band < bands; ++band)
        fillMotionPyramidBand(image, levels, levelCount, band);
    finishMotionPyramid(levels, levelCount);
}

}  // namespace lumora
