/*
 * Gives the host code one abstract interface through which it launches motion-search kernels,
 * whatever driver interface the thread uses. The launch functions look the set up by the current
 * API kind, work out grid and work-group, and make one call per kernel. The interface holds no
 * data of its own: the state of a search lives in the device buffers that the caller passes from
 * one operation to the next. Buffers are plain 64-bit integers, so the compiler cannot notice two
 * swapped arguments; check parameter order on every change.
 */
#pragma once

#include <cstdint>

#include "gpu/GpuBufferView.h"
#include "gpu/kernels/KernelCatalog.h"

namespace lumora {

// The motion-search kernels of one driver interface, in slot order: slots 0
// to 17 launch one kernel each on the calling thread's stream or queue (grid
// and work-group first, then the kernel's arguments: a level plane is a
// GpuBufferView, i.e. buffer and element offset; every other array a bare
// device buffer), slot 18 gives the thread's per-kernel work-group limits.
// Every operation throws GPUError on failure; kMotionKernels names the
// kernels and their work-group memory.
class MotionKernelSet {
public:
    using Dim = KernelDim3;
    using View = GpuBufferView;
    using Buffer = uint64_t;

    // Lets an implementation be destroyed through a pointer to this base; the launch code itself
    // only borrows the set by reference.
    virtual ~MotionKernelSet() = default;

    virtual void uint8PlaneToPlane(Dim grid, Dim block, View src, View dst, int32_t a0, int32_t a1,
                                   int32_t a2, int32_t a3) = 0;
    // The grid's y counts 2 x border rows, the bands above and below together, with groups one row
    // high; x covers the plane's width.
    virtual void mirrorBorderRows(Dim grid, Dim block, View plane, int32_t width, int32_t height,
                                  int32_t stride, int32_t border) = 0;
    // The view starts border rows before the plane and borderedHeight is height + 2 x border, so
    // the range includes the rows that mirrorBorderRows handles. The host therefore launches this
    // one second.
    virtual void mirrorBorderColumns(Dim grid, Dim block, View planeFromFirstBorderRow,
                                     int32_t width, int32_t borderedHeight, int32_t stride,
                                     int32_t border) = 0;
    // Launched with one work-item per block of the level, blocksX x blocksY in total, rounded up
    // to whole groups.
    virtual void initBlockSearch(Dim grid, Dim block, int32_t width, int32_t height, Buffer vectorX,
                                 Buffer vectorY, GPUOffsetType levelOffset, int32_t blocksX,
                                 int32_t blocksY, Buffer searchFlags, Buffer blockX, Buffer blockY,
                                 Buffer searchX, Buffer searchY) = 0;
    // Same geometry as initBlockSearch, but searchFlags comes first here instead of after the
    // block counts.
    virtual void initWideBlockSearch(Dim grid, Dim block, Buffer searchFlags, int32_t width,
                                     int32_t height, Buffer vectorX, Buffer vectorY,
                                     GPUOffsetType levelOffset, int32_t blocksX, int32_t blocksY,
                                     Buffer blockX, Buffer blockY, Buffer searchX,
                                     Buffer searchY) = 0;
    // The host supplies 16 work-items per block, with whole blocks in each group; n is the block
    // count.
    virtual void blockSad16(Dim grid, Dim block, Buffer searchFlags, View neighbour, View current,
                            int32_t width, int32_t stride, int32_t height, int32_t n, Buffer blockX,
                            Buffer blockY, Buffer searchX, Buffer searchY, Buffer sad) = 0;
    // Takes the same arguments as blockSad16 but is launched with 32 work-items per block.
    virtual void blockSad32(Dim grid, Dim block, Buffer searchFlags, View neighbour, View current,
                            int32_t width, int32_t stride, int32_t height, int32_t n, Buffer blockX,
                            Buffer blockY, Buffer searchX, Buffer searchY, Buffer sad) = 0;
    // Runs with 32 work-items per block and at most 8 blocks per group. The grid may be folded
    // into two dimensions, so a group's number has to be derived from both x and y.
    virtual void neighbourSads16(Dim grid, Dim block, Buffer searchFlags, View neighbour,
                                 View current, int32_t width, int32_t stride, int32_t height,
                                 int32_t step, int32_t n, Buffer blockX, Buffer blockY,
                                 Buffer searchX, Buffer searchY, Buffer neighbourSads) = 0;
    // The host calls this in place of neighbourSads16 when the device's motionVariant is nonzero,
    // with identical grid, group and arguments. The two signatures must stay interchangeable.
    virtual void neighbourSads16Variant(Dim grid, Dim block, Buffer searchFlags, View neighbour,
                                        View current, int32_t width, int32_t stride, int32_t height,
                                        int32_t step, int32_t n, Buffer blockX, Buffer blockY,
                                        Buffer searchX, Buffer searchY, Buffer neighbourSads) = 0;
    // Runs with 64 work-items per block in fixed groups of 256, so 4 blocks share a group. Unlike
    // neighbourSads16 it takes no step, and its grid may also be folded.
    virtual void neighbourSads32(Dim grid, Dim block, Buffer searchFlags, View neighbour,
                                 View current, int32_t width, int32_t stride, int32_t height,
                                 int32_t n, Buffer blockX, Buffer blockY, Buffer searchX,
                                 Buffer searchY, Buffer neighbourSads) = 0;
    // Stands in for neighbourSads32 under the same motionVariant test, so its parameters must
    // match that operation's.
    virtual void neighbourSads32Variant(Dim grid, Dim block, Buffer searchFlags, View neighbour,
                                        View current, int32_t width, int32_t stride, int32_t height,
                                        int32_t n, Buffer blockX, Buffer blockY, Buffer searchX,
                                        Buffer searchY, Buffer neighbourSads) = 0;
    // Input and output SADs and positions are separate parameters, the three inputs before
    // neighbourSads and the three outputs after it.
    virtual void selectBestNeighbour(Dim grid, Dim block, Buffer searchFlags, int32_t step,
                                     int32_t n, Buffer sadIn, Buffer positionXIn,
                                     Buffer positionYIn, Buffer neighbourSads, Buffer sadOut,
                                     Buffer positionXOut, Buffer positionYOut) = 0;
    // Despite the 16 in its name it is launched with 32 work-items per block, twice as many as
    // blockSad16.
    virtual void candidateSads16(Dim grid, Dim block, View neighbour, View current, int32_t width,
                                 int32_t stride, int32_t height, Buffer vectorX, Buffer vectorY,
                                 Buffer candidateX, Buffer candidateY, GPUOffsetType levelOffset,
                                 int32_t n, Buffer blockX, Buffer blockY, Buffer neighbourSads) = 0;
    virtual void selectBestCandidate(Dim grid, Dim block, int32_t width, int32_t height,
                                     Buffer candidateX, Buffer candidateY,
                                     GPUOffsetType levelOffset, int32_t n, Buffer blockX,
                                     Buffer blockY, Buffer neighbourSads, Buffer searchFlags,
                                     Buffer sad, Buffer searchX, Buffer searchY) = 0;
    // The search position pair sits between the two candidate SAD buffers, and startSad follows
    // candidateStartSad; keep this order in step with motionSearchMerge.
    virtual void mergeCandidateSearch(Dim grid, Dim block, int32_t width, int32_t height, int32_t n,
                                      Buffer candidateBestSad, Buffer searchX, Buffer searchY,
                                      Buffer candidateStartSad, Buffer startSad, Buffer searchFlags,
                                      Buffer bestSad, Buffer bestX, Buffer bestY) = 0;
    virtual void storeBlockResults(Dim grid, Dim block, Buffer searchFlags, Buffer blockX,
                                   Buffer blockY, Buffer bestSad, Buffer bestX, Buffer bestY,
                                   Buffer blockErrors, Buffer vectorX, Buffer vectorY,
                                   GPUOffsetType levelOffset, int32_t n) = 0;
    // The host launches groups of up to 256 blocks and then reads ceil(n / 256) entries from each
    // partial buffer, so group k has to leave its results in entry k.
    virtual void sumValidErrors(Dim grid, Dim block, Buffer blockErrors, GPUOffsetType levelOffset,
                                int32_t n, Buffer partialSums, Buffer partialCounts) = 0;
    // The grid is two-dimensional over the finer level's blocks, not the coarser one's. Each level
    // has its own offset and block counts.
    virtual void propagateToFinerLevel(Dim grid, Dim block, Buffer vectorX, Buffer vectorY,
                                       Buffer candidateX, Buffer candidateY,
                                       GPUOffsetType coarseOffset, int32_t coarseBlocksX,
                                       int32_t coarseBlocksY, GPUOffsetType fineOffset,
                                       int32_t fineBlocksX, int32_t fineBlocksY) = 0;

    // The calling thread's 18 work-group limits in slot order.
    virtual const uint64_t* maxWorkGroupSize() = 0;
};

}  // namespace lumora
