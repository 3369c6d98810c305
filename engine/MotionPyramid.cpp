/*
 * Builds the 8-bit luma pyramid that block motion search runs on. computeMotionLevels settles the
 * number of levels, their sizes and block counts; fillMotionPyramid then converts the image into
 * level 0 and derives each coarser level from the finer one, in planes the caller supplies.
 */
#include "engine/MotionPyramid.h"

#include "engine/Image.h"

namespace lumora {

namespace {

void fillMotionLumaLevel(const Image& image, const PlaneDescriptor& level) {
    // With singleBuffer set, plane 0 serves as all three inputs.
    const int image0 = 0;
    const int image1 = image.singleBuffer ? 0 : 1;
    const int image2 = image.singleBuffer ? 0 : 2;
    for (int64_t y = 0; y < level.height; ++y) {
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

// A coarse height is the fine one shifted right by one, so row 2 * y + 1 exists; of 135 fine rows,
// 67 coarse rows read 0 to 133 and the last is left out.
void halveLevel(const PlaneDescriptor& fine, const PlaneDescriptor& coarse) {
    for (int64_t y = 0; y < coarse.height; ++y) {
        halveMotionRows(fine.row(2 * y), fine.row(2 * y + 1), coarse.row(y), coarse.width);
    }
}

}  // namespace

// With 16-pixel blocks, 100 x 60 gives 7 x 4 blocks, then 50 x 30 gives 4 x 2; 25 x 15 is less
// than a block high, so two levels remain. Level 0 is recorded before the size test, however small
// the image.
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

void fillMotionPyramid(const Image& image, const PlaneDescriptor* levels, int64_t levelCount) {
    fillMotionLumaLevel(image, levels[0]);
    for (int64_t m = 0; m < levelCount; ++m) {
        levels[m].mirrorMargins(kMotionMargin);
        if (m + 1 < levelCount) halveLevel(levels[m], levels[m + 1]);
    }
}

}  // namespace lumora
