#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/foundation/PXCriticalSection.h"
#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/MotionPyramid.h"
#include "gpu/GpuBufferView.h"

namespace lumora {

class GrowingMemoryStack;
class WorkerPool;

// Devices whose motion searches a compensator serialises, one lock each.
constexpr int kMotionDeviceLocks = 16;

// The GPU share of a window's motion search, on the thread that runs it: a
// GPU slot held for the search, the fine levels that run on it, the current
// frame's levels uploaded once, and the fall-back to the CPU. Levels
// coarser than the GPU level are searched on the CPU; level gpuLevel (the
// coarsest one with at least the device's motionMinLevelSize blocks) down
// to 0 of each neighbour in turn on the GPU under the device's lock. After
// a GPUError those levels of the neighbours not yet done are searched on the
// CPU, gpuFailed is set, and the GPU is not used again. The slot is released
// when the object goes, after its cached device blocks when the GPU failed.
class MotionGpuSearch {
public:
    MotionGpuSearch(std::atomic<uint8_t>& gpuFailed, PXCriticalSection* deviceLocks)
        : gpuFailed_(gpuFailed), deviceLocks_(deviceLocks) {}
    ~MotionGpuSearch();
    MotionGpuSearch(const MotionGpuSearch&) = delete;
    MotionGpuSearch& operator=(const MotionGpuSearch&) = delete;

    // Takes a GPU slot when a device manager exists (level limit 2 for more
    // than two neighbours, else 1), picks the GPU level and uploads the
    // current frame's levels 0 .. gpuLevel. Without a slot or a level large
    // enough, every level stays on the CPU.
    void begin(const MotionLevelGeometry& g, const PlaneDescriptor* currentPyramid,
               int64_t neighbourCount);

    // Searches every level of the neighbours, whose coarsest predictions are
    // cleared: the CPU levels with all neighbours of a level in one step of
    // up to `participants` threads of pool, then the GPU levels. Asks
    // shouldStop before every step and returns false as soon as it says so.
    bool searchWindow(const NeighbourSearch* searches, int64_t count, GrowingMemoryStack* hostStack,
                      WorkerPool& pool, int64_t participants,
                      const std::function<bool()>& shouldStop);

    // -1 while every level runs on the CPU.
    int64_t gpuLevel() const { return gpuLevel_; }
    bool holdsSlot() const { return slotStack_ != nullptr; }
    bool gpuFailed() const { return failed_; }

    // The coarsest level with at least minLevelSize blocks; -1 when none.
    static int64_t chooseGpuLevel(const MotionLevelGeometry& g, uint64_t minLevelSize);

private:
    void uploadCurrentLevels();
    void markFailed();
    int64_t searchGpuLevels(const NeighbourSearch* searches, int64_t count,
                            GrowingMemoryStack* hostStack);

    std::atomic<uint8_t>& gpuFailed_;
    PXCriticalSection* deviceLocks_;
    const MotionLevelGeometry* geometry_ = nullptr;
    const PlaneDescriptor* currentPyramid_ = nullptr;
    GrowingMemoryStack* slotStack_ = nullptr;
    int64_t device_ = 0;
    int64_t gpuLevel_ = -1;
    bool uploadPushed_ = false;
    bool failed_ = false;
    GpuBufferView currentLevels_[kMaxMotionLevels];
};

}  // namespace lumora
