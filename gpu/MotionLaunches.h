#pragma once

#include <cstdint>

#include "gpu/GpuBufferView.h"
#include "gpu/kernels/KernelCatalog.h"

namespace lumora {

// Host side of the GPU motion search: each operation launches one kernel of
// the calling thread's motion kernel set with the geometry derived from its
// slot's DeviceKernelLimits and the level's block count n. Arrays are bare
// device buffers; level planes are views (see also the two GpuBufferView
// members mirrorMotionLevelBorder and motionSearchCandidateSads). Every
// operation throws GPUError on failure, also for a grid that a launch
// cannot take (more than 65535 groups in one dimension), so that the caller
// searches the level on the CPU instead.

// Largest group count of one grid dimension.
constexpr uint64_t kMaxGridDimension = 65535;

// Folds g work-groups into a two-dimensional grid whose width stays within
// 65535: the power of two f (2..256) with the least waste f x ceil(g / f) - g,
// the smaller on equal waste; (g, 1) when g fits or no f does.
KernelDim3 splitGridOver65535(uint64_t g);

void motionSearchInit(int32_t width, int32_t height, uint64_t vectorX, uint64_t vectorY,
                      int32_t levelOffset, int32_t blocksX, int32_t blocksY, uint64_t searchFlags,
                      uint64_t blockX, uint64_t blockY, uint64_t searchX, uint64_t searchY);
void motionSearchFinalInit(uint64_t searchFlags, int32_t width, int32_t height, uint64_t vectorX,
                           uint64_t vectorY, int32_t levelOffset, int32_t blocksX, int32_t blocksY,
                           uint64_t blockX, uint64_t blockY, uint64_t searchX, uint64_t searchY);
void motionSearchSeed(uint64_t searchFlags, const GpuBufferView& neighbour,
                      const GpuBufferView& current, int32_t width, int32_t stride, int32_t height,
                      int32_t n, uint64_t blockX, uint64_t blockY, uint64_t searchX,
                      uint64_t searchY, uint64_t sad);
void motionSearchFinalSeed(uint64_t searchFlags, const GpuBufferView& neighbour,
                           const GpuBufferView& current, int32_t width, int32_t stride,
                           int32_t height, int32_t n, uint64_t blockX, uint64_t blockY,
                           uint64_t searchX, uint64_t searchY, uint64_t sad);
void motionSearchRefine(uint64_t searchFlags, const GpuBufferView& neighbour,
                        const GpuBufferView& current, int32_t width, int32_t stride, int32_t height,
                        int32_t step, int32_t n, uint64_t blockX, uint64_t blockY, uint64_t searchX,
                        uint64_t searchY, uint64_t neighbourSads);
void motionSearchFinalRefine(uint64_t searchFlags, const GpuBufferView& neighbour,
                             const GpuBufferView& current, int32_t width, int32_t stride,
                             int32_t height, int32_t n, uint64_t blockX, uint64_t blockY,
                             uint64_t searchX, uint64_t searchY, uint64_t neighbourSads);
void motionSearchSelect(uint64_t searchFlags, int32_t step, int32_t n, uint64_t sadIn,
                        uint64_t searchXIn, uint64_t searchYIn, uint64_t neighbourSads,
                        uint64_t sadOut, uint64_t searchXOut, uint64_t searchYOut);
void motionSearchChooseCandidate(int32_t width, int32_t height, uint64_t candidateX,
                                 uint64_t candidateY, int32_t levelOffset, int32_t n,
                                 uint64_t blockX, uint64_t blockY, uint64_t neighbourSads,
                                 uint64_t searchFlags, uint64_t sad, uint64_t searchX,
                                 uint64_t searchY);
void motionSearchMerge(int32_t width, int32_t height, int32_t n, uint64_t candidateBestSad,
                       uint64_t searchX, uint64_t searchY, uint64_t candidateStartSad,
                       uint64_t startSad, uint64_t searchFlags, uint64_t bestSad, uint64_t bestX,
                       uint64_t bestY);
void motionSearchStore(uint64_t searchFlags, uint64_t blockX, uint64_t blockY, uint64_t bestSad,
                       uint64_t bestX, uint64_t bestY, uint64_t blockErrors, uint64_t vectorX,
                       uint64_t vectorY, int32_t levelOffset, int32_t n);
// The level's mean valid block error: partial sums and counts per 256
// blocks on the device, added on the host in 64 bits; -1 when no block of
// the level has a valid error.
int64_t meanFromBlockSums(uint64_t blockErrors, int32_t levelOffset, int32_t n,
                          uint64_t partialSums, uint64_t partialCounts, uint32_t* hostSums,
                          uint32_t* hostCounts);
void propagateMotionVectors(uint64_t vectorX, uint64_t vectorY, uint64_t candidateX,
                            uint64_t candidateY, int32_t coarseOffset, int32_t coarseBlocksX,
                            int32_t coarseBlocksY, int32_t fineOffset, int32_t fineBlocksX,
                            int32_t fineBlocksY);

}  // namespace lumora
