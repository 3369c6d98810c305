#pragma once

#include <cstdint>

#include "engine/temporal/MotionPrimitives.h"

namespace lumora {

class Image;

constexpr int64_t kMaxMotionLevels = 16;
// Motion vectors are estimated per square block of this size on every level.
constexpr int64_t kMotionBlockSize = 16;

// Sizes of the motion pyramid of a frame: level 0 has the frame size, each
// further level halves it (truncating) while both sides stay at least 16 and
// fewer than 16 levels exist. Blocks per row and column cover a level with
// 16 x 16 blocks, the last one moved inwards.
struct MotionLevelGeometry {
    int64_t levelCount = 0;
    int64_t width[kMaxMotionLevels] = {};
    int64_t height[kMaxMotionLevels] = {};
    int64_t blocksX[kMaxMotionLevels] = {};  // (width + 15) / 16
    int64_t blocksY[kMaxMotionLevels] = {};  // (height + 15) / 16

    int64_t blockCount(int64_t level) const { return blocksX[level] * blocksY[level]; }
};

// Levels of a frame (or field) of that size; callers give sizes of at least
// 16 x 16 (smaller frames are never motion-compensated).
MotionLevelGeometry computeMotionLevels(int64_t width, int64_t height);

// Fills the motion pyramid of image into levels[0..levelCount - 1]: planes
// of one-byte samples attached to buffers, with the geometry's sizes and
// margins of at least 8. Level 0 is the motion luma of the image's three
// planes (its single plane for single-buffer images); every level gets its
// 8-sample margins mirrored; each coarser level is the truncated 2 x 2 mean
// of the level above it.
void fillMotionPyramid(const Image& image, const PlaneDescriptor* levels, int64_t levelCount);

// The same pyramid in pieces that several threads may build at once: bands
// of kMotionPyramidBandRows level-0 rows, each filling its rows of level 0
// and halving them down the levels on which they stay whole (rows
// 32 b >> m .. 32 (b + 1) >> m of level m < 6), so that bands share no
// sample; then, once every band is done, the finish: the coarser levels and
// every level's margins. fillMotionPyramid is every band, then the finish.
constexpr int64_t kMotionPyramidBandRows = 32;
int64_t motionPyramidBandCount(int64_t height);
void fillMotionPyramidBand(const Image& image, const PlaneDescriptor* levels, int64_t levelCount,
                           int64_t band);
void finishMotionPyramid(const PlaneDescriptor* levels, int64_t levelCount);

}  // namespace lumora
