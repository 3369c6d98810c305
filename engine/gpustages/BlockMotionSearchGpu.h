#pragma once

#include <atomic>
#include <cstdint>

#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/MotionPyramid.h"
#include "gpu/GpuBufferView.h"

namespace lumora {

class GrowingMemoryStack;

// Packed block offsets of the device's per-block arrays: level k's blocks
// start after those of the finer levels, each level's count rounded down
// to a multiple of 4 after adding 3, so that blocks of two levels never
// share a group of four entries.
int32_t packedBlockOffset(const MotionLevelGeometry& g, int64_t level);
// Entries the per-block arrays need for the levels 0 .. lastLevel.
int64_t packedBlockCount(const MotionLevelGeometry& g, int64_t lastLevel);

// Copies level `level` of a host pyramid into a device block: stride x
// height bytes from the level's origin, to the same byte offset from the
// block's start as the origin has from the host buffer (the margins are not
// copied). Returns the view of sample (0, 0) in the block.
GpuBufferView uploadMotionLevel(const PlaneDescriptor& level, uint64_t deviceBlock);

// The device blocks for levels 0 .. lastLevel of a pyramid, one per level,
// each the level's allocation size.
void levelBlockSizes(const PlaneDescriptor* pyramid, int64_t lastLevel, int64_t* sizes);

// The block search of levels gpuLevel down to 0 of one neighbour on the
// calling thread's GPU slot, with the results of the CPU search
// (searchLevels): the level-0 blocks get their positions, vectors and SADs,
// measures[0 .. gpuLevel] the level measures. currentLevels holds the
// current frame's levels 0 .. gpuLevel on the device (uploadMotionLevel).
// When gpuLevel is the coarsest level its predictions are zero-filled on
// the device; otherwise the predictions and candidates the CPU propagated
// into level gpuLevel's blocks are uploaded.
//
// Device scratch comes from deviceStack (the slot's stack), host staging
// from hostStack (page-locked). On a GPUError the search sets gpuFailed,
// pops its frames and returns false, with the host blocks and measures as
// they were, so that the caller can search the levels on the CPU instead.
bool searchLevelsGpu(std::atomic<uint8_t>& gpuFailed, const PlaneDescriptor* neighbourPyramid,
                     const PlaneDescriptor* currentPyramid, const MotionLevelGeometry& g,
                     MotionBlock* const* blockArrays, int64_t* measures,
                     const GpuBufferView* currentLevels, int64_t gpuLevel,
                     GrowingMemoryStack* hostStack, GrowingMemoryStack* deviceStack);

}  // namespace lumora
