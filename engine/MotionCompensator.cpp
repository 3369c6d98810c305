#include "engine/MotionCompensator.h"

#include <algorithm>
#include <exception>

#include "engine/Atomics.h"
#include "engine/BlockMotionSearch.h"
#include "engine/ErrorLog.h"
#include "engine/FilterRecords.h"
#include "engine/GrowingMemoryStack.h"
#include "engine/Image.h"
#include "engine/OverlappedBlockCompensation.h"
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

// Rows of one band of the compensation: a few block rows, so that the
// windows shared with the neighbouring bands cost little.
constexpr int64_t kBandRows = 64;

int64_t motionThreadCount() {
    int64_t threads = cpuThreadCount.load();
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

    void pushOne(MemoryStackFrame& scratch, int64_t width, int64_t height, SampleType type) {
        const int64_t ring = compensationRingBytes(width, type);
        const int64_t table = compensationRowTableBytes(height);
        scratch.push(0, {HostPart(rings[0], ring), HostPart(rowTables[0], table)});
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

// Neighbours one after the other, each step on all participants of the
// pool: the block search level by level, then the compensation in row bands.
void MotionCompensator::runNeighbourJobs(Frame& frame) {
    MemoryStackFrame scratch(&frame.stacks[0]);
    BlockArrays blocks;
    blocks.push(scratch, currentState_->geometry());
    // This thread holds the call's GPU slot, if any, and runs its GPU levels.
    MotionGpuSearch gpu(gpuFailed_, deviceLocks_);
    gpu.begin(currentState_->geometry(), frame.currentPyramid, frame.n);
    for (int64_t index = 0; index < frame.n && !shouldStop(); ++index) {
        processNeighbour(frame, index, blocks.levels, gpu);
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

void MotionCompensator::processNeighbour(Frame& frame, int64_t index, MotionBlock* const* blocks,
                                         MotionGpuSearch& gpu) {
    const PlaneDescriptor* neighbourPyramid = currentState_->getPyramid(*frame.neighbours[index]);
    gpu.searchNeighbour(neighbourPyramid, blocks, frame.measures[index], &frame.stacks[0], pool_,
                        motionThreadCount());
    if (shouldStop()) return;
    compensateNeighbour(frame, index, blocks[0]);
}

// Bands of rows of every plane taken from a shared counter; each participant
// keeps one ring and row table on its own memory stack for all its bands.
void MotionCompensator::compensateNeighbour(Frame& frame, int64_t index,
                                            const MotionBlock* blocks) {
    const Image& neighbour = *frame.neighbours[index];
    Image& output = *frame.outputs[index];
    output.setPageLockedRequest(frame.pageLocked ? 1 : 0);
    output.create(neighbour.width, neighbour.height, neighbour.sampleType,
                  neighbour.singleBuffer != 0, false, false);
    output.contentHash = Image::kUnknownHash;  // new pixels

    const MotionLevelGeometry& g = currentState_->geometry();
    const void* const* reciprocals = currentState_->weightSumReciprocal().rows();
    const int64_t planes = neighbour.singleBuffer != 0 ? 1 : kPlanes;
    const int64_t bandsPerPlane = (neighbour.height + kBandRows - 1) / kBandRows;
    const int64_t bandCount = planes * bandsPerPlane;
    int64_t nextBand = 0;
    auto participate = [&](int64_t participant) {
        try {
            MemoryStackFrame scratch(&frame.stacks[participant]);
            PlaneScratch rows;
            rows.pushOne(scratch, neighbour.width, neighbour.height, neighbour.sampleType);
            for (;;) {
                const int64_t band = atomicAdd(&nextBand, 1);
                if (band >= bandCount || shouldStop()) return;
                const int p = int(band / bandsPerPlane);
                const int64_t firstRow = (band % bandsPerPlane) * kBandRows;
                compensatePlaneRows(neighbour.planes[p], output.planes[p], neighbour.width,
                                    neighbour.height, neighbour.sampleType, blocks, g.blocksX[0],
                                    g.blocksY[0], firstRow, firstRow + kBandRows, rows.rings[0],
                                    rows.rowTables[0], reciprocals);
            }
        } catch (...) {
            logMotionFailure();
            recordFailure();
        }
    };
    const int64_t participants = std::min(motionThreadCount(), bandCount);
    pool_.run(participants, participate);
}

}  // namespace lumora
