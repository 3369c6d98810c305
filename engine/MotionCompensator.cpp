#include "engine/MotionCompensator.h"

#include <exception>
#include <functional>

#include "engine/Atomics.h"
#include "engine/BlockMotionSearch.h"
#include "engine/ErrorLog.h"
#include "engine/FilterRecords.h"
#include "engine/GrowingMemoryStack.h"
#include "engine/Image.h"
#include "engine/MotionWorkerThread.h"
#include "engine/ProcessorDetection.h"
#include "gpu/PerformanceSettings.h"

namespace lumora {

namespace {

constexpr int kPlanes = 3;

// Nothing may leave a motion thread: an exception there would end the host
// process. It is logged and the frame's motion work ends as failed.
void logMotionFailure() {
    try {
        throw;
    } catch (const std::exception& error) {
        logError(error.what(), "MotionCompensator", __LINE__);
    } catch (...) {
        logError("Unknown exception", "MotionCompensator", __LINE__);
    }
}

bool gpuDevicesEnabled() {
    return livePerformanceSettings.enabledDeviceCount > 0;
}

int64_t motionThreadCount(int64_t n) {
    const int64_t available = cpuThreadCount.load();
    int64_t threads = available < n ? available : n;
    const PerformanceSettings& live = livePerformanceSettings;
    if (live.enabledDeviceCount > 0 && live.gpuOnly != 0) {
        const int64_t gpuThreads = 2 * int64_t(live.enabledDeviceCount);
        if (gpuThreads < threads) threads = gpuThreads;
    }
    return threads < 1 ? 1 : threads;
}

bool sameLayout(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.sampleType == b.sampleType &&
           a.singleBuffer == b.singleBuffer;
}

bool holdsPixels(const Image* image) {
    return image != nullptr && image->allocated != 0 && image->planes[0] != nullptr;
}

// The caller validates the window; this guards the reads of every plane.
bool isUsableWindow(const Image* const* neighbours, Image* const* outputs, const Image* current,
                    int64_t n) {
    if (n < 1 || n > kMaxMotionNeighbours || !holdsPixels(current)) return false;
    if (!isValidSampleType(current->sampleType)) return false;
    if (current->width < kMotionBlockSize || current->height < kMotionBlockSize) return false;
    for (int64_t i = 0; i < n; ++i) {
        if (!holdsPixels(neighbours[i]) || outputs[i] == nullptr) return false;
        if (!sameLayout(*neighbours[i], *current)) return false;
    }
    return true;
}

// One MotionBlock array per pyramid level, carved from one stack block.
struct BlockArrays {
    MotionBlock* levels[kMaxMotionLevels] = {};

    static int64_t levelBytes(const MotionLevelGeometry& g, int64_t m) {
        return (g.blockCount(m) * int64_t(sizeof(MotionBlock)) + 31) & ~int64_t(31);
    }

    void push(MemoryStackFrame& scratch, const MotionLevelGeometry& g) {
        int64_t total = 0;
        for (int64_t m = 0; m < g.levelCount; ++m) total += levelBytes(g, m);
        uint8_t* block = nullptr;
        scratch.push(0, {HostPart(block, total)});
        for (int64_t m = 0; m < g.levelCount; ++m) {
            levels[m] = reinterpret_cast<MotionBlock*>(block);
            block += levelBytes(g, m);
        }
    }
};

// The accumulator ring and row table of every plane of one neighbour.
struct PlaneScratch {
    void* rings[kPlanes] = {};
    void** rowTables[kPlanes] = {};

    void push(MemoryStackFrame& scratch, int64_t width, int64_t height, SampleType type) {
        const int64_t ring = compensationRingBytes(width, type);
        const int64_t table = compensationRowTableBytes(height);
        scratch.push(0, {HostPart(rings[0], ring), HostPart(rings[1], ring),
                         HostPart(rings[2], ring), HostPart(rowTables[0], table),
                         HostPart(rowTables[1], table), HostPart(rowTables[2], table)});
    }
};

}  // namespace

// What every neighbour job of one compensate call shares.
struct MotionCompensator::Frame {
    const Image* const* neighbours;
    Image* const* outputs;
    const Image* current;
    int64_t n;
    MotionMeasures* measures;
    GrowingMemoryStack* stacks;
    const PlaneDescriptor* currentPyramid;
    bool pageLocked;
};

MotionCompensator::MotionCompensator() = default;

MotionCompensator::~MotionCompensator() = default;

bool MotionCompensator::compensate(const Image* const* neighbours, Image* const* outputs,
                                   const Image* current, int32_t frameStructure, int64_t n,
                                   MotionMeasures* measures, GrowingMemoryStack* memoryStacks) {
    stopRequested_.store(0);
    failed_.store(0);
    for (int64_t i = 0; i < n && i < kMaxMotionNeighbours; ++i) {
        for (int64_t m = 0; m < kMaxMotionLevels; ++m) measures[i][m] = kNoMeasure;
    }
    if (!isUsableWindow(neighbours, outputs, current, n)) {
        logError("Invalid motion compensation input", "MotionCompensator::compensate", __LINE__);
        return false;
    }

    try {
        if (frameStructure == fsFrame) states_[1].release();
        currentState_ = &states_[frameStructure == fsField2 ? 1 : 0];
        prepareState(neighbours, current, n);
        Frame frame{neighbours, outputs,      current, n,
                    measures,   memoryStacks, nullptr, gpuDevicesEnabled()};
        frame.currentPyramid = currentState_->getPyramid(*current);
        runNeighbourJobs(frame);
    } catch (...) {
        logMotionFailure();
        recordFailure();
    }
    shouldStop();  // a termination reported now still stops the frame
    return stopRequested_.load() == 0 && failed_.load() == 0;
}

void MotionCompensator::prepareState(const Image* const* neighbours, const Image* current,
                                     int64_t n) {
    MotionState& state = *currentState_;
    const bool pageLocked = gpuDevicesEnabled();
    if (!state.fits(current->width, current->height, current->sampleType, n, pageLocked)) {
        state.rebuild(current->width, current->height, current->sampleType, n, pageLocked);
        return;
    }
    const Image* window[kMaxMotionSlots];
    for (int64_t i = 0; i < n; ++i) window[i] = neighbours[i];
    window[n] = current;
    state.recountSlots(window, n + 1);
}

void MotionCompensator::runNeighbourJobs(Frame& frame) {
    const int64_t threads = motionThreadCount(frame.n);
    runningWorkers_ = threads;
    nextNeighbour_ = 0;

    MotionWorkerThread* workers[kMaxMotionNeighbours] = {};
    for (int64_t i = 0; i + 1 < threads; ++i) {
        GrowingMemoryStack* stack = &frame.stacks[i + 1];
        try {
            workers[i] = new MotionWorkerThread(
                MotionJobKind::neighbour, [this, &frame, stack] { runNeighbourJob(frame, stack); });
            workers[i]->start();
        } catch (...) {
            // The others take its neighbours from the shared counter.
            atomicAdd(&runningWorkers_, -1);
        }
    }
    runNeighbourJob(frame, &frame.stacks[0]);
    for (MotionWorkerThread* worker : workers) {
        if (worker == nullptr) continue;
        worker->join();
        delete worker;
    }
}

bool MotionCompensator::shouldStop() {
    if (terminateNotifier_ != nullptr && terminateNotifier_->isTerminated())
        stopRequested_.store(1);
    return stopRequested_.load() != 0 || failed_.load() != 0;
}

void MotionCompensator::recordFailure() {
    failed_.store(1);
}

// Takes neighbours from the shared counter until none is left, the frame is
// stopped or a motion thread failed. Never throws.
void MotionCompensator::runNeighbourJob(Frame& frame, GrowingMemoryStack* stack) {
    try {
        MemoryStackFrame scratch(stack);
        BlockArrays blocks;
        blocks.push(scratch, currentState_->geometry());
        while (!shouldStop()) {
            const int64_t index = atomicAdd(&nextNeighbour_, 1);
            if (index >= frame.n) break;
            processNeighbour(frame, index, blocks.levels, stack);
        }
    } catch (...) {
        logMotionFailure();
        recordFailure();
    }
    atomicAdd(&runningWorkers_, -1);
}

void MotionCompensator::processNeighbour(Frame& frame, int64_t index, MotionBlock* const* blocks,
                                         GrowingMemoryStack* stack) {
    MotionState& state = *currentState_;
    const MotionLevelGeometry& g = state.geometry();
    const PlaneDescriptor* neighbourPyramid = state.getPyramid(*frame.neighbours[index]);
    const int64_t coarsest = g.levelCount - 1;
    clearBlockPredictions(blocks[coarsest], g.blockCount(coarsest));
    searchLevels(neighbourPyramid, frame.currentPyramid, blocks, frame.measures[index], coarsest, 0,
                 &runningWorkers_);
    if (shouldStop()) return;
    compensateNeighbour(frame, index, blocks[0], stack);
}

void MotionCompensator::compensateNeighbour(Frame& frame, int64_t index, const MotionBlock* blocks,
                                            GrowingMemoryStack* stack) {
    const Image& neighbour = *frame.neighbours[index];
    Image& output = *frame.outputs[index];
    output.setPageLockedRequest(frame.pageLocked ? 1 : 0);
    output.create(neighbour.width, neighbour.height, neighbour.sampleType,
                  neighbour.singleBuffer != 0, false, false);
    output.contentHash = Image::kUnknownHash;  // new pixels

    MemoryStackFrame scratch(stack);
    PlaneScratch planes;
    planes.push(scratch, neighbour.width, neighbour.height, neighbour.sampleType);
    const MotionLevelGeometry& g = currentState_->geometry();
    const void* const* reciprocals = currentState_->weightSumReciprocal().rows();
    const auto compensate = [&](int p) {
        compensatePlane(neighbour.planes[p], output.planes[p], neighbour.width, neighbour.height,
                        neighbour.sampleType, blocks, g.blocksX[0], g.blocksY[0], planes.rings[p],
                        planes.rowTables[p], reciprocals);
    };

    if (neighbour.singleBuffer != 0) return compensate(0);
    if (cpuThreadCount <= 1) {
        compensate(1);
        compensate(2);
        compensate(0);
        return;
    }
    compensatePlanesOnThreads(compensate);
}

// Planes 1 and 2 on two new threads while this one does plane 0. A thread
// the system could not make leaves its plane to this one.
void MotionCompensator::compensatePlanesOnThreads(const std::function<void(int)>& compensate) {
    MotionWorkerThread* helpers[2] = {};
    for (int k = 0; k < 2; ++k) {
        try {
            helpers[k] = new MotionWorkerThread(MotionJobKind::planeCompensation,
                                                [&compensate, k] { compensate(k + 1); });
            helpers[k]->start();
        } catch (...) {
            helpers[k] = nullptr;
        }
    }
    std::exception_ptr failure;
    try {
        compensate(0);
    } catch (...) {
        failure = std::current_exception();
    }
    bool ran[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
        if (helpers[k] == nullptr) continue;
        helpers[k]->join();
        ran[k] = helpers[k]->ran();
        if (helpers[k]->failure() && !failure) failure = helpers[k]->failure();
        delete helpers[k];
    }
    if (failure) std::rethrow_exception(failure);
    for (int k = 0; k < 2; ++k) {
        if (!ran[k]) compensate(k + 1);
    }
}

}  // namespace lumora
