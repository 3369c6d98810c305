#include "engine/MotionGpuSearch.h"

#include <mutex>

#include "engine/BlockMotionSearchGpu.h"
#include "engine/GrowingMemoryStack.h"
#include "gpu/GPUError.h"
#include "gpu/GpuDeviceManager.h"

namespace lumora {

MotionGpuSearch::~MotionGpuSearch() {
    if (slotStack_ == nullptr) return;
    try {
        if (uploadPushed_) slotStack_->pop();
        // The device may be short of memory: give back what the slot caches.
        if (failed_) slotStack_->releaseCachedBlocks();
    } catch (...) {
        // Freeing on a broken context may fail; the context goes anyway.
    }
    if (gpuDeviceManager == nullptr) return;
    // A context a failure may have left unusable is not parked for later frames.
    if (failed_) {
        gpuDeviceManager->releaseSlotDestroyingContext(true);
    } else {
        gpuDeviceManager->releaseSlot(true);
    }
}

int64_t MotionGpuSearch::chooseGpuLevel(const MotionLevelGeometry& g, uint64_t minLevelSize) {
    for (int64_t m = g.levelCount - 1; m >= 0; --m) {
        if (uint64_t(g.blockCount(m)) >= minLevelSize) return m;
    }
    return -1;
}

void MotionGpuSearch::begin(const MotionLevelGeometry& g, const PlaneDescriptor* currentPyramid,
                            int64_t neighbourCount) {
    geometry_ = &g;
    currentPyramid_ = currentPyramid;
    if (gpuDeviceManager == nullptr) return;
    GrowingMemoryStack* slotStack = nullptr;
    int32_t apiKind = 0;
    // At most two motion searches share a device.
    const int64_t levelLimit = neighbourCount > 2 ? 2 : 1;
    bool acquired = false;
    try {
        acquired = gpuDeviceManager->acquireSlot(&slotStack, &apiKind, levelLimit, false);
    } catch (const GPUError&) {
        // The slot's context could not be made current (reported): a GPU
        // failure like any other, and the search runs on the CPU.
        gpuFailed_.store(1);
        return;
    }
    if (!acquired) return;
    slotStack_ = slotStack;
    const int64_t device = gpuDeviceManager->getCurrentDevice();
    device_ = device >= 0 && device < kMotionDeviceLocks ? device : 0;
    const DeviceKernelLimits* limits = gpuDeviceManager->getCurrentDeviceLimits();
    if (limits == nullptr || slotStack_ == nullptr) return;
    gpuLevel_ = chooseGpuLevel(g, limits->motionMinLevelSize);
    if (gpuLevel_ >= 0) uploadCurrentLevels();
}

void MotionGpuSearch::uploadCurrentLevels() {
    try {
        int64_t sizes[kMaxMotionLevels];
        levelBlockSizes(currentPyramid_, gpuLevel_, sizes);
        slotStack_->pushDeviceFrame(0, gpuLevel_ + 1, sizes, currentLevels_);
        uploadPushed_ = true;
        for (int64_t k = 0; k <= gpuLevel_; ++k) {
            currentLevels_[k] = uploadMotionLevel(currentPyramid_[k], currentLevels_[k].buffer);
        }
    } catch (const GPUError&) {
        markFailed();
    }
}

void MotionGpuSearch::markFailed() {
    failed_ = true;
    gpuLevel_ = -1;
    gpuFailed_.store(1);
}

void MotionGpuSearch::searchNeighbour(const PlaneDescriptor* neighbourPyramid,
                                      MotionBlock* const* blocks, int64_t* measures,
                                      GrowingMemoryStack* hostStack, WorkerPool& pool,
                                      int64_t participants) {
    const MotionLevelGeometry& g = *geometry_;
    const int64_t coarsest = g.levelCount - 1;
    if (gpuLevel_ < coarsest) {
        clearBlockPredictions(blocks[coarsest], g.blockCount(coarsest));
        searchLevels(neighbourPyramid, currentPyramid_, blocks, measures, coarsest, gpuLevel_ + 1,
                     pool, participants);
    }
    if (gpuLevel_ < 0) return;

    bool searched = false;
    {
        std::lock_guard<PXCriticalSection> deviceLock(deviceLocks_[device_]);
        searched = searchLevelsGpu(gpuFailed_, neighbourPyramid, currentPyramid_, g, blocks,
                                   measures, currentLevels_, gpuLevel_, hostStack, slotStack_);
    }
    if (searched) return;
    // The GPU levels once more on the CPU, from the same predictions; the
    // GPU is not used again in this call.
    const int64_t fromLevel = gpuLevel_;
    markFailed();
    if (fromLevel == coarsest) clearBlockPredictions(blocks[coarsest], g.blockCount(coarsest));
    searchLevels(neighbourPyramid, currentPyramid_, blocks, measures, fromLevel, 0, pool,
                 participants);
}

}  // namespace lumora
