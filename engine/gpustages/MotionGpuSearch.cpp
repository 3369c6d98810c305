#include "engine/gpustages/MotionGpuSearch.h"

#include <mutex>

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/gpustages/BlockMotionSearchGpu.h"
#include "engine/scheduling/UnexpectedExceptionLog.h"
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
    } catch (...) {
        logUnexpectedException("MotionGpuSearch::uploadCurrentLevels");
        markFailed();
    }
}

void MotionGpuSearch::markFailed() {
    failed_ = true;
    gpuLevel_ = -1;
    gpuFailed_.store(1);
}

bool MotionGpuSearch::searchWindow(const NeighbourSearch* searches, int64_t count,
                                   GrowingMemoryStack* hostStack, WorkerPool& pool,
                                   int64_t participants, const std::function<bool()>& shouldStop) {
    const int64_t coarsest = geometry_->levelCount - 1;
    const int64_t gpuLevel = gpuLevel_;
    for (int64_t level = coarsest; level > gpuLevel; --level) {
        if (shouldStop()) return false;
        searchWindowLevel(searches, count, currentPyramid_, level, coarsest, pool, participants);
    }
    if (gpuLevel < 0) return !shouldStop();
    if (shouldStop()) return false;
    const int64_t done = searchGpuLevels(searches, count, hostStack);
    // What the GPU left, on the CPU from the same predictions.
    for (int64_t level = gpuLevel; level >= 0 && done < count; --level) {
        if (shouldStop()) return false;
        searchWindowLevel(searches + done, count - done, currentPyramid_, level, gpuLevel, pool,
                          participants);
    }
    return !shouldStop();
}

// The GPU levels of one neighbour after the other; returns how many were
// searched before a GPUError. Every neighbour's predictions at the GPU
// level stay on the host for a search on the CPU.
int64_t MotionGpuSearch::searchGpuLevels(const NeighbourSearch* searches, int64_t count,
                                         GrowingMemoryStack* hostStack) {
    const MotionLevelGeometry& g = *geometry_;
    const int64_t level = gpuLevel_;
    if (level < g.levelCount - 1) {
        for (int64_t i = 0; i < count; ++i) {
            MotionBlock* const* blocks = searches[i].blockArrays;
            propagateVectors(blocks[level + 1], g.blocksX[level + 1], g.blocksY[level + 1],
                             blocks[level], g.blocksX[level], g.blocksY[level]);
        }
    }
    for (int64_t i = 0; i < count; ++i) {
        bool searched = false;
        {
            std::lock_guard<PXCriticalSection> deviceLock(deviceLocks_[device_]);
            searched = searchLevelsGpu(gpuFailed_, searches[i].neighbourPyramid, currentPyramid_, g,
                                       searches[i].blockArrays, searches[i].measures,
                                       currentLevels_, level, hostStack, slotStack_);
        }
        if (!searched) {
            markFailed();
            return i;
        }
    }
    return count;
}

}  // namespace lumora
