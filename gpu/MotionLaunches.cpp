/*
 * Turns motion-search requests into kernel launches. Each launch first fetches the calling
 * thread's device limits and kernel set from the global device manager, then derives a work-group
 * size and a grid counted in groups, and passes its arguments on to the matching kernel. Grids
 * outside the accepted range are refused with a GPUError before the kernel that needs them is
 * launched. No search state is kept here: results stay in the caller's device buffers, and only
 * the mean block error is copied back to the host.
 */
#include "gpu/MotionLaunches.h"

#include <algorithm>

#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/KernelSetTable.h"
#include "gpu/MotionKernelSet.h"

namespace lumora {
namespace {

using Dim = KernelDim3;

// Being noreturn, it lets the callers below use a pointer directly after its null check.
[[noreturn]] void refuse(GPUErrorKind kind) {
    throw GPUError(GPUError::kNoDevice, false, kind);
}

// Borrowed references, looked up afresh for each operation and not meant to be stored: both belong
// to the calling thread's current device.
struct MotionSlot {
    const DeviceKernelLimits& limits;
    MotionKernelSet& set;
};

// The checks run in order of dependency: the manager must exist before it can be asked, and limits
// must exist for the thread before the API kind is used to pick a kernel set. The error kind tells
// a missing manager or kernel set from a thread that has no current device.
MotionSlot slot() {
    if (gpuDeviceManager == nullptr) refuse(gekNotInitialized);
    const DeviceKernelLimits* limits = gpuDeviceManager->getCurrentDeviceLimits();
    if (limits == nullptr) refuse(gekThreadIsNotInitialized);
    MotionKernelSet* set = motionKernelSet(gpuDeviceManager->getCurrentApiKind());
    if (set == nullptr) refuse(gekNotInitialized);
    return {*limits, *set};
}

// Needs b > 0 and a + b - 1 within 64 bits. An a of 0 gives 0, which checkedGrid later refuses.
uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// A negative count would become a huge unsigned value when converted, so it is treated as 0
// blocks.
uint64_t blockCount(int32_t n) {
    return n > 0 ? uint64_t(n) : 0;
}

// A grid the launch can take: every dimension within 65535 groups. Larger
// grids would fail in the driver or run truncated, so they are refused here.
Dim checkedGrid(uint64_t x, uint64_t y = 1) {
    // A zero dimension is refused too, so a level without blocks normally ends in gekNotSupported
    // instead of an empty launch.
    if (x == 0 || y == 0 || x > kMaxGridDimension || y > kMaxGridDimension) {
        refuse(gekNotSupported);
    }
    // Both values are at most 65535 here, so narrowing to 32 bits loses nothing.
    return {uint32_t(x), uint32_t(y), 1};
}

struct Geometry {
    Dim grid;
    Dim block;
};

// One work-item per block: group min(n, limit), grid ceil(n / group).
Geometry perBlock(uint64_t n, uint64_t limit) {
    // The lower bound of 1 keeps the division valid when n or the limit is 0. For n = 1000 and a
    // limit of 256 the group is 256 and the grid 4, which makes 1024 work-items; the last 24 have
    // no block, so kernels need the block count as well.
    const uint64_t group = std::max<uint64_t>(1, std::min(n, limit));
    return {checkedGrid(ceilDiv(n, group)), {uint32_t(group), 1, 1}};
}

// lanes work-items per block, whole blocks per group of at most 256 items.
Geometry lanesPerBlock(uint64_t n, uint64_t lanes) {
    // Expects lanes between 1 and 256. With 32 lanes a group holds up to 8 blocks: n = 1000 gives
    // groups of 256 and ceil(32000 / 256) = 125 of them. With 16 lanes and n = 5 all five blocks
    // fit one group of 80.
    const uint64_t group = lanes * std::max<uint64_t>(1, std::min(n, 256 / lanes));
    return {checkedGrid(ceilDiv(lanes * n, group)), {uint32_t(group), 1, 1}};
}

// The split hands back an oversized width when no factor helps, and a zero for zero groups; the
// check after it turns both into a refusal.
Dim splitChecked(uint64_t groups) {
    const Dim grid = splitGridOver65535(groups);
    return checkedGrid(grid.x, grid.y);
}

}  // namespace

// The folded grid covers at least g groups and may hold a few more. For g = 65537, f = 2 gives
// width 32769 and waste 1, f = 4 gives 16385 and waste 3, so the result is (32769, 2).
KernelDim3 splitGridOver65535(uint64_t g) {
    if (g <= kMaxGridDimension) return {uint32_t(g), 1, 1};
    uint64_t bestFactor = 1;
    // Waste is below f, hence below 256, while g is above 65535 here; starting from g means the
    // first factor that fits is always accepted.
    uint64_t bestWaste = g;
    for (uint64_t f = 2; f <= 256; f *= 2) {
        const uint64_t width = ceilDiv(g, f);
        // Small factors can leave the width too large. The last factor, 256, reaches up to 256 x
        // 65535 = 16776960 groups.
        if (width > kMaxGridDimension) continue;
        const uint64_t waste = f * width - g;
        // The strict comparison keeps the earlier, smaller factor on a tie.
        if (waste < bestWaste) {
            bestWaste = waste;
            bestFactor = f;
        }
    }
    // Still 1 means that no factor fitted. The caller has to test the width, as splitChecked does.
    if (bestFactor == 1) return {uint32_t(g), 1, 1};
    return {uint32_t(ceilDiv(g, bestFactor)), uint32_t(bestFactor), 1};
}

// Both grids are worked out and checked before the first launch, so a refused column grid cannot
// leave a plane with only its rows mirrored.
void GpuBufferView::mirrorMotionLevelBorder(int32_t width, int32_t height, int32_t stride,
                                            int32_t border) const {
    // Nothing to mirror: returns before slot(), so this case does not throw even on a thread
    // without a device.
    if (width <= 0 || height <= 0 || border <= 0) return;
    MotionSlot s = slot();
    const uint64_t w = uint64_t(width);
    const uint64_t band = 2 * uint64_t(border);
    const uint64_t borderedHeight = uint64_t(height) + band;
    const uint64_t rowGroup = std::max<uint64_t>(1, std::min(s.limits.motionBorderRowsLimit, w));
    // For width 1920, border 16 and a limit of 256 this is 8 x 32 groups, each 256 x 1 work-items.
    const Dim rowGrid = checkedGrid(ceilDiv(w, rowGroup), band);
    // The column pass covers 2 x border columns by the full bordered height, and the group is
    // capped separately in each direction. The lower bound of 1 guards the divisions against a
    // zero limit.
    const uint64_t columnWidth =
        std::max<uint64_t>(1, std::min(s.limits.motionBorderColumnsWidth, band));
    const uint64_t columnHeight =
        std::max<uint64_t>(1, std::min(s.limits.motionBorderColumnsHeight, borderedHeight));
    const Dim columnGrid =
        checkedGrid(ceilDiv(band, columnWidth), ceilDiv(borderedHeight, columnHeight));
    s.set.mirrorBorderRows(rowGrid, {uint32_t(rowGroup), 1, 1}, *this, width, height, stride,
                           border);
    // Moves the start back by border whole rows: stride 2048 and border 16 give 32768 elements.
    // The buffer must hold those rows in front of the plane.
    const GpuBufferView firstBorderRow{buffer, elementOffset - stride * border};
    s.set.mirrorBorderColumns(columnGrid, {uint32_t(columnWidth), uint32_t(columnHeight), 1},
                              firstBorderRow, width, int32_t(borderedHeight), stride, border);
}

// The block count is multiplied in 64 bits, since the product of two 32-bit counts may not fit in
// 32. A product of 0 is refused by the grid check.
void motionSearchInit(int32_t width, int32_t height, uint64_t vectorX, uint64_t vectorY,
                      int32_t levelOffset, int32_t blocksX, int32_t blocksY, uint64_t searchFlags,
                      uint64_t blockX, uint64_t blockY, uint64_t searchX, uint64_t searchY) {
    MotionSlot s = slot();
    const Geometry g =
        perBlock(uint64_t(int64_t(blocksX) * blocksY), s.limits.motionBlockKernelLimit);
    s.set.initBlockSearch(g.grid, g.block, width, height, vectorX, vectorY, levelOffset, blocksX,
                          blocksY, searchFlags, blockX, blockY, searchX, searchY);
}

// Shares the geometry of motionSearchInit but launches the wide kernel, whose argument list begins
// with searchFlags.
void motionSearchFinalInit(uint64_t searchFlags, int32_t width, int32_t height, uint64_t vectorX,
                           uint64_t vectorY, int32_t levelOffset, int32_t blocksX, int32_t blocksY,
                           uint64_t blockX, uint64_t blockY, uint64_t searchX, uint64_t searchY) {
    MotionSlot s = slot();
    const Geometry g =
        perBlock(uint64_t(int64_t(blocksX) * blocksY), s.limits.motionBlockKernelLimit);
    s.set.initWideBlockSearch(g.grid, g.block, searchFlags, width, height, vectorX, vectorY,
                              levelOffset, blocksX, blocksY, blockX, blockY, searchX, searchY);
}

// At 16 work-items per block a group takes up to 16 blocks; 240 blocks become 15 groups of 256.
// The grid is not folded, so more than 65535 groups are refused.
void motionSearchSeed(uint64_t searchFlags, const GpuBufferView& neighbour,
                      const GpuBufferView& current, int32_t width, int32_t stride, int32_t height,
                      int32_t n, uint64_t blockX, uint64_t blockY, uint64_t searchX,
                      uint64_t searchY, uint64_t sad) {
    MotionSlot s = slot();
    const Geometry g = lanesPerBlock(blockCount(n), 16);
    s.set.blockSad16(g.grid, g.block, searchFlags, neighbour, current, width, stride, height, n,
                     blockX, blockY, searchX, searchY, sad);
}

// At 32 work-items per block a group takes up to 8 blocks; 100 blocks need ceil(3200 / 256) = 13
// groups.
void motionSearchFinalSeed(uint64_t searchFlags, const GpuBufferView& neighbour,
                           const GpuBufferView& current, int32_t width, int32_t stride,
                           int32_t height, int32_t n, uint64_t blockX, uint64_t blockY,
                           uint64_t searchX, uint64_t searchY, uint64_t sad) {
    MotionSlot s = slot();
    const Geometry g = lanesPerBlock(blockCount(n), 32);
    s.set.blockSad32(g.grid, g.block, searchFlags, neighbour, current, width, stride, height, n,
                     blockX, blockY, searchX, searchY, sad);
}

// Unlike the seed launches, this one folds a long grid into two dimensions, so it still runs above
// 65535 x 8 = 524280 blocks.
void motionSearchRefine(uint64_t searchFlags, const GpuBufferView& neighbour,
                        const GpuBufferView& current, int32_t width, int32_t stride, int32_t height,
                        int32_t step, int32_t n, uint64_t blockX, uint64_t blockY, uint64_t searchX,
                        uint64_t searchY, uint64_t neighbourSads) {
    MotionSlot s = slot();
    const uint64_t blocks = blockCount(n);
    const uint64_t group = 32 * std::max<uint64_t>(1, std::min<uint64_t>(blocks, 8));
    // For 600000 blocks, 19200000 work-items in groups of 256 make 75000 groups, which fold to
    // (37500, 2) without waste.
    const Dim grid = splitChecked(ceilDiv(32 * blocks, group));
    const Dim block{uint32_t(group), 1, 1};
    // Only the kernel differs between the branches; geometry and arguments must stay the same in
    // both.
    if (s.limits.motionVariant != 0) {
        s.set.neighbourSads16Variant(grid, block, searchFlags, neighbour, current, width, stride,
                                     height, step, n, blockX, blockY, searchX, searchY,
                                     neighbourSads);
    } else {
        s.set.neighbourSads16(grid, block, searchFlags, neighbour, current, width, stride, height,
                              step, n, blockX, blockY, searchX, searchY, neighbourSads);
    }
}

// Uses 64 work-items per block and a fixed group of 256, whatever the block count; 10 blocks give
// ceil(640 / 256) = 3 groups.
void motionSearchFinalRefine(uint64_t searchFlags, const GpuBufferView& neighbour,
                             const GpuBufferView& current, int32_t width, int32_t stride,
                             int32_t height, int32_t n, uint64_t blockX, uint64_t blockY,
                             uint64_t searchX, uint64_t searchY, uint64_t neighbourSads) {
    MotionSlot s = slot();
    // The lower bound means that n = 0 still launches one group here, where the other block
    // launches refuse an empty grid. The kernel receives n and must honour it.
    const Dim grid = splitChecked(std::max<uint64_t>(1, ceilDiv(64 * blockCount(n), 256)));
    const Dim block{256, 1, 1};
    if (s.limits.motionVariant != 0) {
        s.set.neighbourSads32Variant(grid, block, searchFlags, neighbour, current, width, stride,
                                     height, n, blockX, blockY, searchX, searchY, neighbourSads);
    } else {
        s.set.neighbourSads32(grid, block, searchFlags, neighbour, current, width, stride, height,
                              n, blockX, blockY, searchX, searchY, neighbourSads);
    }
}

// The In buffers are forwarded ahead of neighbourSads and the Out buffers after it, one work-item
// per block.
void motionSearchSelect(uint64_t searchFlags, int32_t step, int32_t n, uint64_t sadIn,
                        uint64_t searchXIn, uint64_t searchYIn, uint64_t neighbourSads,
                        uint64_t sadOut, uint64_t searchXOut, uint64_t searchYOut) {
    MotionSlot s = slot();
    const Geometry g = perBlock(blockCount(n), s.limits.motionBlockKernelLimit);
    s.set.selectBestNeighbour(g.grid, g.block, searchFlags, step, n, sadIn, searchXIn, searchYIn,
                              neighbourSads, sadOut, searchXOut, searchYOut);
}

// This view is the neighbour plane and the parameter is the current one; exchanging them would
// still compile. The launch uses 32 work-items per block.
void GpuBufferView::motionSearchCandidateSads(const GpuBufferView& current, int32_t width,
                                              int32_t stride, int32_t height, uint64_t vectorX,
                                              uint64_t vectorY, uint64_t candidateX,
                                              uint64_t candidateY, int32_t levelOffset, int32_t n,
                                              uint64_t blockX, uint64_t blockY,
                                              uint64_t neighbourSads) const {
    MotionSlot s = slot();
    const Geometry g = lanesPerBlock(blockCount(n), 32);
    s.set.candidateSads16(g.grid, g.block, *this, current, width, stride, height, vectorX, vectorY,
                          candidateX, candidateY, levelOffset, n, blockX, blockY, neighbourSads);
}

// Runs on the blocks whose SADs come in through neighbourSads, so it has to follow the launch that
// fills that buffer, with the same n, blockX and blockY.
void motionSearchChooseCandidate(int32_t width, int32_t height, uint64_t candidateX,
                                 uint64_t candidateY, int32_t levelOffset, int32_t n,
                                 uint64_t blockX, uint64_t blockY, uint64_t neighbourSads,
                                 uint64_t searchFlags, uint64_t sad, uint64_t searchX,
                                 uint64_t searchY) {
    MotionSlot s = slot();
    const Geometry g = perBlock(blockCount(n), s.limits.motionBlockKernelLimit);
    s.set.selectBestCandidate(g.grid, g.block, width, height, candidateX, candidateY, levelOffset,
                              n, blockX, blockY, neighbourSads, searchFlags, sad, searchX, searchY);
}

// One work-item per block; the candidate search's SADs and the other search's values arrive in
// separate buffers, so both must be complete before this launch.
void motionSearchMerge(int32_t width, int32_t height, int32_t n, uint64_t candidateBestSad,
                       uint64_t searchX, uint64_t searchY, uint64_t candidateStartSad,
                       uint64_t startSad, uint64_t searchFlags, uint64_t bestSad, uint64_t bestX,
                       uint64_t bestY) {
    MotionSlot s = slot();
    const Geometry g = perBlock(blockCount(n), s.limits.motionBlockKernelLimit);
    s.set.mergeCandidateSearch(g.grid, g.block, width, height, n, candidateBestSad, searchX,
                               searchY, candidateStartSad, startSad, searchFlags, bestSad, bestX,
                               bestY);
}

// Here n and levelOffset come last, after the vector buffers, unlike in the candidate launches.
void motionSearchStore(uint64_t searchFlags, uint64_t blockX, uint64_t blockY, uint64_t bestSad,
                       uint64_t bestX, uint64_t bestY, uint64_t blockErrors, uint64_t vectorX,
                       uint64_t vectorY, int32_t levelOffset, int32_t n) {
    MotionSlot s = slot();
    const Geometry g = perBlock(blockCount(n), s.limits.motionBlockKernelLimit);
    s.set.storeBlockResults(g.grid, g.block, searchFlags, blockX, blockY, bestSad, bestX, bestY,
                            blockErrors, vectorX, vectorY, levelOffset, n);
}

// The caller provides room for ceil(n / 256) 32-bit entries in each of the four partial arrays, on
// device and host. The call blocks until the copies have finished.
int64_t meanFromBlockSums(uint64_t blockErrors, int32_t levelOffset, int32_t n,
                          uint64_t partialSums, uint64_t partialCounts, uint32_t* hostSums,
                          uint32_t* hostCounts) {
    // An empty level reports the same -1 as one without valid errors, and needs no device for it.
    if (n <= 0) return -1;
    MotionSlot s = slot();
    GPUApi* api = gpuDeviceManager->getCurrentApi();
    if (api == nullptr) refuse(gekNotInitialized);
    // The fixed limit of 256, rather than the device's own, ties the group count to m below: n =
    // 1000 gives 4 groups and m = 4, while n = 100 gives one group of 100 and m = 1.
    const Geometry g = perBlock(uint64_t(n), 256);
    s.set.sumValidErrors(g.grid, g.block, blockErrors, levelOffset, n, partialSums, partialCounts);
    const uint64_t m = (uint64_t(n) + 255) / 256;
    // Queued after the kernel so that it fetches that launch's sums; for m = 4 each copy is 16
    // bytes. The host arrays may be read only after the synchronisation below.
    api->memcpyDtoH(partialSums, hostSums, uint32_t(m * sizeof(uint32_t)), 0);
    api->memcpyDtoH(partialCounts, hostCounts, uint32_t(m * sizeof(uint32_t)), 0);
    api->ensureSynchronized();  // copies on a transfer stream may still be running
    // Summed in 64 bits: a large level's errors overflow 32.
    uint64_t sum = 0;
    uint64_t count = 0;
    for (uint64_t k = 0; k < m; ++k) {
        sum += hostSums[k];
        count += hostCounts[k];
    }
    // Avoids dividing by zero and keeps "no valid block" apart from a true mean of 0.
    if (count == 0) return -1;
    // Integer division drops the fraction: a sum of 1000 over 3 blocks gives 333.
    return int64_t(sum / count);
}

// Launches over the finer level's blocks in two dimensions, each with its own group limit. A 120 x
// 68 level with limits of 16 x 16 gives 8 x 5 groups, so work-items beyond the right and bottom
// edges exist and the fine block counts are passed along.
void propagateMotionVectors(uint64_t vectorX, uint64_t vectorY, uint64_t candidateX,
                            uint64_t candidateY, int32_t coarseOffset, int32_t coarseBlocksX,
                            int32_t coarseBlocksY, int32_t fineOffset, int32_t fineBlocksX,
                            int32_t fineBlocksY) {
    // An empty finer level has nothing to receive, so this returns without needing a device; the
    // coarse counts are not checked here.
    if (fineBlocksX <= 0 || fineBlocksY <= 0) return;
    MotionSlot s = slot();
    const uint64_t fx = uint64_t(fineBlocksX);
    const uint64_t fy = uint64_t(fineBlocksY);
    const uint64_t gw = std::max<uint64_t>(1, std::min(s.limits.motionPropagateWidth, fx));
    const uint64_t gh = std::max<uint64_t>(1, std::min(s.limits.motionPropagateHeight, fy));
    s.set.propagateToFinerLevel(checkedGrid(ceilDiv(fx, gw), ceilDiv(fy, gh)),
                                {uint32_t(gw), uint32_t(gh), 1}, vectorX, vectorY, candidateX,
                                candidateY, coarseOffset, coarseBlocksX, coarseBlocksY, fineOffset,
                                fineBlocksX, fineBlocksY);
}

}  // namespace lumora
