#include "engine/temporal/MotionCompensator.h"

#include <algorithm>
#include <exception>

#include "engine/FilterRecords.h"
#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/MotionWindowSchedule.h"
#include "engine/temporal/OverlappedBlockCompensation.h"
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

// The compensation step is cut into about this many bands of rows per
// participant, so that a late participant finds work left and none waits
// long for the last band; fewer bands where each would be thinner than
// kMinBandRows, since the block rows on a band's edges are added by both
// bands that share them.
constexpr int64_t kBandsPerParticipant = 4;
constexpr int64_t kMinBandRows = 32;
constexpr int64_t kWindowBandRows = 160;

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

// Space kept free around each participant's accumulator ring. On 8 threads,
// a band took about 1.6x as long with the rings packed side by side as with
// rings allocated apart; with 128 KB between them, as long as apart.
// Likely cause: the prefetching of one ring's rows, walked at a large
// stride, runs on into the next ring, whose lines another thread keeps
// rewriting, and those lines bounce between the cores.
constexpr int64_t kRingGapBytes = int64_t(128) << 10;

// Bytes of a block of stack memory rounded so that what follows stays aligned.
int64_t alignedBytes(int64_t bytes) {
    return (bytes + 63) & ~int64_t(63);
}

// Bands of rows per plane for the compensation of n neighbours' planes.
CompensationBands compensationBands(int64_t height, int64_t planeCount, int64_t threads) {
    const int64_t wanted = (kBandsPerParticipant * threads + planeCount - 1) / planeCount;
    return {height, std::max<int64_t>(1, std::min(wanted, height / kMinBandRows))};
}

// Bands of rows per plane for the compensation inside a window's step: it
// runs beside the search, and what is left of it once the search ends is
// the last band of every plane of the last neighbour. So a plane gets about
// a band per thread, and tall planes bands of about kWindowBandRows rows
// (each band starts its own accumulation). One thread takes the planes
// whole.
CompensationBands windowCompensationBands(int64_t height, int64_t threads) {
    if (threads <= 1) return {height, 1};
    const int64_t wanted = std::max(threads, height / kWindowBandRows);
    const int64_t count = std::min({wanted, height / kMinBandRows, kMaxCompensationBands});
    return {height, std::max<int64_t>(1, count)};
}

}  // namespace

// The accumulator ring and row table of one participant of the compensation.
struct MotionCompensator::PlaneScratch {
    void* ring;
    void** rowTable;
};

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

// One MotionBlock array per pyramid level and neighbour, carved from one
// stack block.
struct MotionCompensator::WindowBlocks {
    MotionBlock* levels[kMaxMotionNeighbours][kMaxMotionLevels] = {};

    static int64_t levelBytes(const MotionLevelGeometry& g, int64_t m) {
        return alignedBytes(g.blockCount(m) * int64_t(sizeof(MotionBlock)));
    }

    void push(MemoryStackFrame& scratch, const MotionLevelGeometry& g, int64_t n) {
        int64_t total = 0;
        for (int64_t m = 0; m < g.levelCount; ++m) total += n * levelBytes(g, m);
        uint8_t* block = nullptr;
        scratch.push(0, {HostPart(block, total)});
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t m = 0; m < g.levelCount; ++m) {
                levels[i][m] = reinterpret_cast<MotionBlock*>(block);
                block += levelBytes(g, m);
            }
        }
    }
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

// With a GPU level, the search of every neighbour (CPU levels, then GPU
// levels), then the compensation of every neighbour; else the whole work as
// one sequence of tasks on the CPU.
void MotionCompensator::runNeighbourJobs(Frame& frame) {
    MemoryStackFrame scratch(&frame.stacks[0]);
    WindowBlocks blocks;
    blocks.push(scratch, currentState_->geometry(), frame.n);
    MotionMeasures found[kMaxMotionNeighbours];
    for (int64_t i = 0; i < frame.n; ++i) {
        for (int64_t m = 0; m < kMaxMotionLevels; ++m) found[i][m] = kNoMeasure;
    }
    {
        // This thread holds the search's GPU slot, if any, and runs its GPU levels.
        MotionGpuSearch gpu(gpuFailed_, deviceLocks_);
        gpu.begin(currentState_->geometry(), frame.currentPyramid, frame.n);
        if (gpu.gpuLevel() < 0) {
            runWindowOnCpu(frame, blocks, found, scratch);
            return;
        }
        if (!searchNeighbours(frame, blocks, found, gpu)) return;
    }
    reportMeasures(frame, found);
    createOutputs(frame);
    compensateNeighbours(frame, blocks, scratch);
}

bool MotionCompensator::shouldStop() {
    if (terminateNotifier_ != nullptr && terminateNotifier_->isTerminated())
        stopRequested_.store(1);
    return stopRequested_.load() != 0 || failed_.load() != 0;
}

void MotionCompensator::recordFailure() {
    failed_.store(1);
}

void MotionCompensator::reportMeasures(Frame& frame, const MotionMeasures* found) {
    for (int64_t i = 0; i < frame.n; ++i)
        std::copy(found[i], found[i] + kMaxMotionLevels, frame.measures[i]);
}

void MotionCompensator::createOutputs(Frame& frame) {
    for (int64_t i = 0; i < frame.n; ++i) {
        const Image& neighbour = *frame.neighbours[i];
        Image& output = *frame.outputs[i];
        output.setPageLockedRequest(frame.pageLocked ? 1 : 0);
        output.create(neighbour.width, neighbour.height, neighbour.sampleType,
                      neighbour.singleBuffer != 0, false, false);
        output.contentHash = Image::kUnknownHash;  // new pixels
    }
}

// Level by level, coarse to fine, every CPU level of all neighbours in one
// step, then the GPU levels. Returns false when processing must stop.
bool MotionCompensator::searchNeighbours(Frame& frame, WindowBlocks& blocks, MotionMeasures* found,
                                         MotionGpuSearch& gpu) {
    MotionState& state = *currentState_;
    const MotionLevelGeometry& g = state.geometry();
    const int64_t coarsest = g.levelCount - 1;
    NeighbourSearch searches[kMaxMotionNeighbours];
    for (int64_t i = 0; i < frame.n; ++i) {
        if (shouldStop()) return false;
        searches[i] = {state.getPyramid(*frame.neighbours[i]), blocks.levels[i], found[i]};
        clearBlockPredictions(blocks.levels[i][coarsest], g.blockCount(coarsest));
    }
    return gpu.searchWindow(searches, frame.n, &frame.stacks[0], *workers_, motionThreadCount(),
                            [this] { return shouldStop(); });
}

// Rings and row tables of the compensation's participants, from the calling
// thread's stack: pool threads that skip a step then leave no stack short of
// memory later. Also pushes extraBytes more (at *extra).
void MotionCompensator::pushCompensationScratch(Frame& frame, MemoryStackFrame& scratch,
                                                int64_t participants, PlaneScratch* rows,
                                                int64_t extraBytes, uint8_t** extra) {
    const Image& current = *frame.current;
    const int64_t ringBytes =
        alignedBytes(compensationRingBytes(current.width, current.sampleType));
    const int64_t tableBytes = alignedBytes(compensationRowTableBytes(current.height));
    // Every ring has a gap before and after it.
    const int64_t slotBytes = kRingGapBytes + ringBytes + tableBytes;
    uint8_t* block = nullptr;
    scratch.push(0, {HostPart(block, participants * slotBytes + kRingGapBytes + extraBytes)});
    for (int64_t k = 0; k < participants; ++k) {
        uint8_t* own = block + k * slotBytes + kRingGapBytes;
        rows[k] = {own, reinterpret_cast<void**>(own + ringBytes)};
    }
    if (extra != nullptr) *extra = block + participants * slotBytes + kRingGapBytes;
}

void MotionCompensator::compensateBand(Frame& frame, const WindowBlocks& blocks,
                                       const CompensationBands& bands, int64_t neighbour,
                                       int64_t plane, int64_t band, const PlaneScratch& rows) {
    const Image& current = *frame.current;
    const MotionLevelGeometry& g = currentState_->geometry();
    compensatePlaneBand(frame.neighbours[neighbour]->planes[plane],
                        frame.outputs[neighbour]->planes[plane], current.width, current.sampleType,
                        blocks.levels[neighbour][0], g.blocksX[0], g.blocksY[0], bands, band,
                        rows.ring, rows.rowTable, currentState_->weightSumReciprocal().rows());
}

// Bands of rows of every plane of every neighbour taken from a shared
// counter; each participant has one ring and row table for all its bands.
void MotionCompensator::compensateNeighbours(Frame& frame, const WindowBlocks& blocks,
                                             MemoryStackFrame& scratch) {
    const Image& current = *frame.current;
    const int64_t planes = current.singleBuffer != 0 ? 1 : kPlanes;
    const int64_t planeCount = frame.n * planes;
    const int64_t threads = motionThreadCount();
    const CompensationBands bands = compensationBands(current.height, planeCount, threads);
    const int64_t bandCount = planeCount * bands.bandCount;
    const int64_t participants = std::min(threads, bandCount);
    PlaneScratch rows[WorkerPool::kMaxThreads + 1];
    pushCompensationScratch(frame, scratch, participants, rows, 0, nullptr);

    alignas(64) int64_t nextBand = 0;
    auto participate = [&](int64_t participant) {
        try {
            for (;;) {
                const int64_t band = atomicAdd(&nextBand, 1);
                if (band >= bandCount || shouldStop()) return;
                const int64_t plane = band / bands.bandCount;
                compensateBand(frame, blocks, bands, plane / planes, plane % planes,
                               band % bands.bandCount, rows[participant]);
            }
        } catch (...) {
            logMotionFailure();
            recordFailure();
            atomicAdd(&nextBand, bandCount);  // the others take no further band
        }
    };
    workers_->runShared(participants, participate);
}

// The pyramids a window builds: claimed here, built by the tasks.
struct MotionCompensator::WindowPyramids {
    PyramidBuilds builds;
    MotionState::PyramidSlot slots[kMaxMotionNeighbours];
    const Image* images[kMaxMotionNeighbours];
};

// Each neighbour's pyramid, or the slot its build fills (one per content
// hash). Returns false when processing must stop.
bool MotionCompensator::claimPyramids(Frame& frame, WindowBlocks& blocks, MotionMeasures* found,
                                      NeighbourSearch* searches, WindowPyramids& pyramids) {
    PyramidBuilds& builds = pyramids.builds;
    for (int64_t i = 0; i < frame.n; ++i) {
        if (shouldStop()) return false;
        const Image& image = *frame.neighbours[i];
        builds.forNeighbour[i] = -1;
        for (int64_t k = 0; k < builds.buildCount && builds.forNeighbour[i] < 0; ++k) {
            if (image.contentHash != Image::kUnknownHash &&
                image.contentHash == pyramids.images[k]->contentHash)
                builds.forNeighbour[i] = k;
        }
        if (builds.forNeighbour[i] < 0) {
            const MotionState::PyramidSlot slot = currentState_->findOrClaimPyramid(image);
            if (slot.built) {
                searches[i] = {slot.levels, blocks.levels[i], found[i]};
                continue;
            }
            pyramids.slots[builds.buildCount] = slot;
            pyramids.images[builds.buildCount] = &image;
            builds.forNeighbour[i] = builds.buildCount++;
        }
        searches[i] = {pyramids.slots[builds.forNeighbour[i]].levels, blocks.levels[i], found[i]};
    }
    return true;
}

// The pyramids the window lacks, the search of every level and the
// compensation of every neighbour as one step (MotionWindowSchedule).
void MotionCompensator::runWindowOnCpu(Frame& frame, WindowBlocks& blocks, MotionMeasures* found,
                                       MemoryStackFrame& scratch) {
    NeighbourSearch searches[kMaxMotionNeighbours];
    WindowPyramids pyramids;
    if (!claimPyramids(frame, blocks, found, searches, pyramids)) return;
    createOutputs(frame);
    const MotionLevelGeometry& g = currentState_->geometry();
    const int64_t planes = frame.current->singleBuffer != 0 ? 1 : kPlanes;
    const int64_t threads = motionThreadCount();
    const CompensationBands bands = windowCompensationBands(frame.current->height, threads);
    MotionWindowSchedule schedule(g, frame.n, pyramids.builds, planes, bands);
    const int64_t participants = std::min(threads, schedule.taskCount());
    PlaneScratch rows[WorkerPool::kMaxThreads + 1];
    uint8_t* doneFlags = nullptr;
    pushCompensationScratch(frame, scratch, participants, rows, schedule.taskCount(), &doneFlags);
    std::fill_n(doneFlags, schedule.taskCount(), uint8_t(0));
    schedule.attachDoneFlags(doneFlags);

    const auto run = [&](const MotionTask& task, int64_t participant) {
        switch (task.kind) {
            case MotionTask::kPyramidBand:
                fillMotionPyramidBand(*pyramids.images[task.neighbour],
                                      pyramids.slots[task.neighbour].levels, g.levelCount,
                                      task.row);
                return;
            case MotionTask::kPyramidFinish:
                finishMotionPyramid(pyramids.slots[task.neighbour].levels, g.levelCount);
                currentState_->publishPyramid(pyramids.slots[task.neighbour],
                                              *pyramids.images[task.neighbour]);
                return;
            case MotionTask::kSearchLevels:
                searchWindowLevels(searches[task.neighbour], frame.currentPyramid, g.levelCount,
                                   task.level);
                return;
            case MotionTask::kSearchRow:
                for (int64_t row = task.row; row < task.row + task.rowCount; ++row)
                    searchWindowRow(searches[task.neighbour], frame.currentPyramid, g.levelCount,
                                    task.level, row);
                return;
            case MotionTask::kCompensationBand:
                compensateBand(frame, blocks, bands, task.neighbour, task.plane, task.row,
                               rows[participant]);
                return;
        }
    };

    std::atomic<bool> abort{false};
    alignas(64) int64_t nextTask = 0;
    auto participate = [&](int64_t participant) {
        try {
            const bool finished = schedule.runTasks(&nextTask, abort, [&](int64_t index) {
                if (shouldStop()) return false;
                run(schedule.task(index), participant);
                return true;
            });
            if (finished) return;
        } catch (...) {
            logMotionFailure();
            recordFailure();
        }
        abort.store(true);  // nobody waits for the tasks left undone
    };
    workers_->runShared(participants, participate);
    if (abort.load()) return;

    for (int64_t i = 0; i < frame.n; ++i) {
        for (int64_t m = 0; m < g.levelCount; ++m)
            found[i][m] = levelMeasure(blocks.levels[i][m], g.blockCount(m));
    }
    reportMeasures(frame, found);
}

}  // namespace lumora
