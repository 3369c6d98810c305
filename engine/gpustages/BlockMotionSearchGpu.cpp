#include "engine/gpustages/BlockMotionSearchGpu.h"

#include <algorithm>
#include <new>

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/scheduling/UnexpectedExceptionLog.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuBufferOperations.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/MotionLaunches.h"

namespace lumora {

namespace {

// Per-block arrays of the device frame, after the neighbour's levels.
enum DeviceArray : int {
    kVectorX,
    kVectorY,
    kCandidateX,  // 4 per block
    kCandidateY,
    kBlockErrors,  // the level's SADs; kNoSad = none
    kSearchFlags,  // one byte per block: the block takes part in the step
    kBlockX,
    kBlockY,
    kSearchX,
    kSearchY,
    kBestX,
    kBestY,
    kStartSad,
    kBestSad,
    kCandidateStartSad,
    kCandidateBestSad,
    kNeighbourSads,  // 8 per block
    kPartialSums,
    kPartialCounts,
    kDeviceArrayCount
};

constexpr int64_t kWord = 4;
constexpr int32_t kBorder = int32_t(kMotionMargin);

GPUApi& currentApi() {
    GPUApi* api = gpuDeviceManager != nullptr ? gpuDeviceManager->getCurrentApi() : nullptr;
    if (api == nullptr) throw GPUError(GPUError::kNoDevice, false, gekThreadIsNotInitialized);
    return *api;
}

int64_t partialCount(int64_t blocks) {
    return (blocks + 255) / 256;
}

// Pops a device frame pushed on the slot's stack when the search ends.
class DeviceFrameScope {
public:
    explicit DeviceFrameScope(GrowingMemoryStack* stack) : stack_(stack) {}
    ~DeviceFrameScope() {
        if (pushed_) stack_->pop();
    }
    DeviceFrameScope(const DeviceFrameScope&) = delete;
    DeviceFrameScope& operator=(const DeviceFrameScope&) = delete;

    void push(int64_t count, const int64_t* sizes, GpuBufferView* views) {
        stack_->pushDeviceFrame(0, count, sizes, views);
        pushed_ = true;
    }

private:
    GrowingMemoryStack* stack_;
    bool pushed_ = false;
};

// The device side of one neighbour's search: its levels and the arrays.
class GpuLevelSearch {
public:
    GpuLevelSearch(GPUApi& api, const MotionLevelGeometry& g, const PlaneDescriptor* neighbour,
                   const PlaneDescriptor* current, const GpuBufferView* currentLevels,
                   int64_t gpuLevel)
        : api_(api),
          g_(g),
          neighbour_(neighbour),
          current_(current),
          currentLevels_(currentLevels),
          gpuLevel_(gpuLevel) {}

    void allocate(DeviceFrameScope& frame) {
        const int64_t packed = packedBlockCount(g_, std::min(g_.levelCount - 1, gpuLevel_ + 1));
        const int64_t blocks = g_.blockCount(0);
        int64_t sizes[kMaxMotionLevels + kDeviceArrayCount] = {};
        GpuBufferView views[kMaxMotionLevels + kDeviceArrayCount];
        int64_t* arraySizes = sizes + gpuLevel_ + 1;
        for (int a = 0; a < kDeviceArrayCount; ++a) arraySizes[a] = kWord * blocks;
        arraySizes[kVectorX] = arraySizes[kVectorY] = arraySizes[kBlockErrors] = kWord * packed;
        arraySizes[kCandidateX] = arraySizes[kCandidateY] = 4 * kWord * packed;
        arraySizes[kSearchFlags] = blocks;
        arraySizes[kNeighbourSads] = 8 * kWord * blocks;
        arraySizes[kPartialSums] = arraySizes[kPartialCounts] = kWord * partialCount(blocks);
        levelBlockSizes(neighbour_, gpuLevel_, sizes);
        frame.push(gpuLevel_ + 1 + kDeviceArrayCount, sizes, views);
        for (int64_t k = 0; k <= gpuLevel_; ++k) levelBlocks_[k] = views[k].buffer;
        for (int a = 0; a < kDeviceArrayCount; ++a) arrays_[a] = views[gpuLevel_ + 1 + a].buffer;
    }

    void uploadNeighbourLevels() {
        for (int64_t k = 0; k <= gpuLevel_; ++k) {
            neighbourLevels_[k] = uploadMotionLevel(neighbour_[k], levelBlocks_[k]);
        }
    }

    // The coarsest level starts from zero vectors and candidates.
    void clearPredictions() {
        const int32_t offset = packedBlockOffset(g_, gpuLevel_);
        const uint64_t n = uint64_t(g_.blockCount(gpuLevel_));
        clearDeviceBuffer(arrays_[kVectorX], int32_t(kWord) * offset, kWord * n);
        clearDeviceBuffer(arrays_[kVectorY], int32_t(kWord) * offset, kWord * n);
        clearDeviceBuffer(arrays_[kCandidateX], int32_t(4 * kWord) * offset, 4 * kWord * n);
        clearDeviceBuffer(arrays_[kCandidateY], int32_t(4 * kWord) * offset, 4 * kWord * n);
    }

    // The predictions the CPU propagated into level gpuLevel's blocks,
    // through staging (10 words per block).
    void uploadPredictions(const MotionBlock* blocks, int32_t* staging) {
        const int64_t n = g_.blockCount(gpuLevel_);
        int32_t* vx = staging;
        int32_t* vy = vx + n;
        int32_t* cx = vy + n;
        int32_t* cy = cx + 4 * n;
        for (int64_t i = 0; i < n; ++i) {
            vx[i] = blocks[i].vx;
            vy[i] = blocks[i].vy;
            for (int q = 0; q < 4; ++q) {
                cx[4 * i + q] = blocks[i].candX[q];
                cy[4 * i + q] = blocks[i].candY[q];
            }
        }
        const uint64_t offset = uint64_t(kWord * packedBlockOffset(g_, gpuLevel_));
        api_.memcpyHtoD(vx, arrays_[kVectorX], uint32_t(kWord * n), offset);
        api_.memcpyHtoD(vy, arrays_[kVectorY], uint32_t(kWord * n), offset);
        api_.memcpyHtoD(cx, arrays_[kCandidateX], uint32_t(4 * kWord * n), 4 * offset);
        api_.memcpyHtoD(cy, arrays_[kCandidateY], uint32_t(4 * kWord * n), 4 * offset);
    }

    // The steps of searchBlock for every block of level k at once.
    void searchLevel(int64_t k) {
        const int32_t w = int32_t(g_.width[k]), h = int32_t(g_.height[k]);
        const int32_t stride = int32_t(current_[k].stride);
        const int32_t bx = int32_t(g_.blocksX[k]), by = int32_t(g_.blocksY[k]);
        const int32_t n = bx * by;
        const int32_t offset = packedBlockOffset(g_, k);
        const GpuBufferView& nb = neighbourLevels_[k];
        const GpuBufferView& cur = currentLevels_[k];
        const uint64_t* a = arrays_;
        nb.mirrorMotionLevelBorder(w, h, stride, kBorder);

        // First search: from the prediction, step 2 then 1.
        motionSearchInit(w, h, a[kVectorX], a[kVectorY], offset, bx, by, a[kSearchFlags],
                         a[kBlockX], a[kBlockY], a[kSearchX], a[kSearchY]);
        motionSearchSeed(a[kSearchFlags], nb, cur, w, stride, h, n, a[kBlockX], a[kBlockY],
                         a[kSearchX], a[kSearchY], a[kBestSad]);
        copy(kBestSad, kStartSad, n);
        descend(k, kBestSad, n);
        copy(kSearchX, kBestX, n);
        copy(kSearchY, kBestY, n);

        // Second search from the best far-off candidate.
        nb.motionSearchCandidateSads(cur, w, stride, h, a[kVectorX], a[kVectorY], a[kCandidateX],
                                     a[kCandidateY], offset, n, a[kBlockX], a[kBlockY],
                                     a[kNeighbourSads]);
        motionSearchChooseCandidate(w, h, a[kCandidateX], a[kCandidateY], offset, n, a[kBlockX],
                                    a[kBlockY], a[kNeighbourSads], a[kSearchFlags],
                                    a[kCandidateBestSad], a[kSearchX], a[kSearchY]);
        motionSearchSeed(a[kSearchFlags], nb, cur, w, stride, h, n, a[kBlockX], a[kBlockY],
                         a[kSearchX], a[kSearchY], a[kCandidateStartSad]);
        copy(kCandidateStartSad, kCandidateBestSad, n);
        descend(k, kCandidateBestSad, n);
        motionSearchMerge(w, h, n, a[kCandidateBestSad], a[kSearchX], a[kSearchY],
                          a[kCandidateStartSad], a[kStartSad], a[kSearchFlags], a[kBestSad],
                          a[kBestX], a[kBestY]);

        // The 32 x 32 search of the blocks the merge flagged.
        motionSearchFinalInit(a[kSearchFlags], w, h, a[kVectorX], a[kVectorY], offset, bx, by,
                              a[kBlockX], a[kBlockY], a[kSearchX], a[kSearchY]);
        motionSearchFinalSeed(a[kSearchFlags], nb, cur, w, stride, h, n, a[kBlockX], a[kBlockY],
                              a[kSearchX], a[kSearchY], a[kBestSad]);
        motionSearchFinalRefine(a[kSearchFlags], nb, cur, w, stride, h, n, a[kBlockX], a[kBlockY],
                                a[kSearchX], a[kSearchY], a[kNeighbourSads]);
        motionSearchSelect(a[kSearchFlags], 1, n, a[kBestSad], a[kSearchX], a[kSearchY],
                           a[kNeighbourSads], a[kBestSad], a[kBestX], a[kBestY]);

        motionSearchStore(a[kSearchFlags], a[kBlockX], a[kBlockY], a[kBestSad], a[kBestX],
                          a[kBestY], a[kBlockErrors], a[kVectorX], a[kVectorY], offset, n);
        if (k > 0) {
            propagateMotionVectors(a[kVectorX], a[kVectorY], a[kCandidateX], a[kCandidateY], offset,
                                   bx, by, packedBlockOffset(g_, k - 1), int32_t(g_.blocksX[k - 1]),
                                   int32_t(g_.blocksY[k - 1]));
        }
    }

    int64_t levelMeasure(int64_t k, uint32_t* hostSums, uint32_t* hostCounts) {
        return meanFromBlockSums(arrays_[kBlockErrors], packedBlockOffset(g_, k),
                                 int32_t(g_.blockCount(k)), arrays_[kPartialSums],
                                 arrays_[kPartialCounts], hostSums, hostCounts);
    }

    // Level 0's vectors and SADs into staging (3 words per block).
    void downloadResults(int32_t* staging) {
        const int64_t n = g_.blockCount(0);
        const uint32_t bytes = uint32_t(kWord * n);
        api_.memcpyDtoH(arrays_[kVectorX], staging, bytes, 0);
        api_.memcpyDtoH(arrays_[kVectorY], staging + n, bytes, 0);
        api_.memcpyDtoH(arrays_[kBlockErrors], staging + 2 * n, bytes, 0);
        api_.ensureSynchronized();
    }

private:
    void copy(int from, int to, int32_t n) {
        api_.memcpyDtoD(arrays_[from], arrays_[to], uint32_t(kWord * n));
    }

    // The descent of searchBlockPosition, step 2 then 1, on the search
    // positions and the running best SADs in sadArray.
    void descend(int64_t k, int sadArray, int32_t n) {
        const int32_t w = int32_t(g_.width[k]), h = int32_t(g_.height[k]);
        const int32_t stride = int32_t(current_[k].stride);
        const uint64_t* a = arrays_;
        for (int32_t step = 2; step > 0; step /= 2) {
            motionSearchRefine(a[kSearchFlags], neighbourLevels_[k], currentLevels_[k], w, stride,
                               h, step, n, a[kBlockX], a[kBlockY], a[kSearchX], a[kSearchY],
                               a[kNeighbourSads]);
            motionSearchSelect(a[kSearchFlags], step, n, a[sadArray], a[kSearchX], a[kSearchY],
                               a[kNeighbourSads], a[sadArray], a[kSearchX], a[kSearchY]);
        }
    }

    GPUApi& api_;
    const MotionLevelGeometry& g_;
    const PlaneDescriptor* neighbour_;
    const PlaneDescriptor* current_;
    const GpuBufferView* currentLevels_;
    int64_t gpuLevel_;
    uint64_t levelBlocks_[kMaxMotionLevels] = {};
    GpuBufferView neighbourLevels_[kMaxMotionLevels];
    uint64_t arrays_[kDeviceArrayCount] = {};
};

}  // namespace

int32_t packedBlockOffset(const MotionLevelGeometry& g, int64_t level) {
    int64_t offset = 0;
    for (int64_t j = 0; j < level; ++j) offset += (g.blockCount(j) + 3) & ~int64_t(3);
    return int32_t(offset);
}

int64_t packedBlockCount(const MotionLevelGeometry& g, int64_t lastLevel) {
    return packedBlockOffset(g, lastLevel) + g.blockCount(lastLevel);
}

GpuBufferView uploadMotionLevel(const PlaneDescriptor& level, uint64_t deviceBlock) {
    const int64_t originOffset = level.origin - static_cast<const uint8_t*>(level.buffer);
    currentApi().memcpyHtoD(level.origin, deviceBlock, uint32_t(level.stride * level.height),
                            uint64_t(originOffset));
    return GpuBufferView{deviceBlock, int32_t(originOffset)};
}

void levelBlockSizes(const PlaneDescriptor* pyramid, int64_t lastLevel, int64_t* sizes) {
    for (int64_t k = 0; k <= lastLevel; ++k) sizes[k] = pyramid[k].allocationSize;
}

bool searchLevelsGpu(std::atomic<uint8_t>& gpuFailed, const PlaneDescriptor* neighbourPyramid,
                     const PlaneDescriptor* currentPyramid, const MotionLevelGeometry& g,
                     MotionBlock* const* blockArrays, int64_t* measures,
                     const GpuBufferView* currentLevels, int64_t gpuLevel,
                     GrowingMemoryStack* hostStack, GrowingMemoryStack* deviceStack) {
    const int64_t blocks = g.blockCount(0);
    const int64_t predictionWords = 10 * g.blockCount(gpuLevel);
    const int64_t partials = partialCount(blocks);
    int64_t levelMeasures[kMaxMotionLevels];
    try {
        GPUApi& api = currentApi();
        MemoryStackFrame host(hostStack);
        DeviceFrameScope device(deviceStack);
        hostAllocationFaultPoint();
        auto* staging = static_cast<int32_t*>(
            host.pushPageLocked(kWord * (std::max(predictionWords, 3 * blocks) + 2 * partials), 0));
        if (staging == nullptr) throw std::bad_alloc();
        auto* hostSums =
            reinterpret_cast<uint32_t*>(staging + std::max(predictionWords, 3 * blocks));
        uint32_t* hostCounts = hostSums + partials;

        GpuLevelSearch search(api, g, neighbourPyramid, currentPyramid, currentLevels, gpuLevel);
        search.allocate(device);
        search.uploadNeighbourLevels();
        if (gpuLevel == g.levelCount - 1) {
            search.clearPredictions();
        } else {
            search.uploadPredictions(blockArrays[gpuLevel], staging);
        }
        for (int64_t k = gpuLevel; k >= 0; --k) {
            gpuFaultPoint(GpuFaultKind::motionLevel, "searchLevelsGpu");
            search.searchLevel(k);
        }
        for (int64_t k = gpuLevel; k >= 0; --k) {
            levelMeasures[k] = search.levelMeasure(k, hostSums, hostCounts);
        }
        search.downloadResults(staging);

        // Only a complete search changes the host side.
        MotionBlock* level0 = blockArrays[0];
        placeBlocks(level0, g.width[0], g.height[0]);
        for (int64_t i = 0; i < blocks; ++i) {
            level0[i].vx = staging[i];
            level0[i].vy = staging[blocks + i];
            level0[i].sad = uint32_t(staging[2 * blocks + i]);
        }
        for (int64_t k = gpuLevel; k >= 0; --k) measures[k] = levelMeasures[k];
        return true;
    } catch (const GPUError&) {
        gpuFailed.store(1);
        return false;
    } catch (...) {
        // Host memory, say: the levels go back to the CPU like after a GPU error.
        logUnexpectedException("searchLevelsGpu");
        gpuFailed.store(1);
        return false;
    }
}

}  // namespace lumora
