#pragma once

#include <atomic>
#include <cstdint>

#include "engine/gpustages/MotionGpuSearch.h"
#include "engine/scheduling/WorkerPool.h"
#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/MotionPyramid.h"
#include "engine/temporal/MotionState.h"
#include "engine/temporal/MotionWindowSchedule.h"

namespace lumora {

class GrowingMemoryStack;
class Image;
class MemoryStackFrame;
class TerminateNotifier;

// Per neighbour and pyramid level the mean best block SAD against the
// current frame; kNoMeasure (-1) for a level that does not exist, a level
// without any matched block, and every level of a neighbour not processed.
using MotionMeasures = int64_t[kMaxMotionLevels];

// Aligns the neighbour frames of a window to its current frame: one vector
// per 16 x 16 block of the current frame, estimated coarse to fine on 8-bit
// luma pyramids, then an overlapped-block compensated copy of every
// neighbour, and per neighbour the level measures that neighbour exclusion
// uses. One per engine; used by one frame at a time. Its threads are a pool
// that lives as long as it does (or the engine's, lent to it), and frames
// after the first make no thread.
// On the CPU the whole work of a window is one step of the pool: the
// pyramids it lacks in bands of rows, the search row by row, level by level,
// and the compensation in bands of rows, each piece waiting only for the
// pieces it reads (MotionWindowSchedule), so that no thread waits for a
// whole level or a whole pyramid to end. With a GPU slot the fine levels of
// the search run on the GPU (MotionGpuSearch): then one step per CPU level
// searches that level of every neighbour, and one step compensates every
// neighbour in bands of rows.
class MotionCompensator {
public:
    MotionCompensator();
    ~MotionCompensator();
    MotionCompensator(const MotionCompensator&) = delete;
    MotionCompensator& operator=(const MotionCompensator&) = delete;

    // neighbours, outputs: n images each (n = 1..10, the neighbours in the
    // frame driver's window order); current: the current frame, whose size,
    // sample type and layout every neighbour shares, at least 16 x 16;
    // frameStructure: 0 frame, 1 first field, 2 second field; measures: n
    // rows; memoryStacks: the engine's 32 stacks (stack k for participant k).
    // Fills every output with its compensated neighbour (created with the
    // neighbour's geometry) and every measures row.
    //
    // Returns false when processing was stopped (requestStop or the terminate
    // notifier), and when the motion work failed: any exception inside it, on
    // any of its threads (memory exhausted, a memory-stack overflow), ends the
    // frame's motion work, is logged, and never leaves this call. Outputs
    // are left as they were when the call ends before the work starts, else
    // hold undefined pixels; after a false return the measures may be -1.
    bool compensate(const Image* const* neighbours, Image* const* outputs, const Image* current,
                    int32_t frameStructure, int64_t n, MotionMeasures* measures,
                    GrowingMemoryStack* memoryStacks);

    // Makes the running compensate stop after the neighbours' current steps;
    // safe from any thread.
    void requestStop() { stopRequested_.store(1); }

    // Borrowed; asked between steps whether processing must stop. May be null.
    void setTerminateNotifier(TerminateNotifier* notifier) { terminateNotifier_ = notifier; }

    // Set when a GPU operation failed during motion work; read and cleared by
    // the engine.
    bool gpuFailed() const { return gpuFailed_.load() != 0; }
    void clearGpuFailure() { gpuFailed_.store(0); }

    // Lends the compensator a pool to run its steps on instead of its own:
    // the engine's, so that one set of threads serves every stage of a frame
    // and is still awake when the next stage starts. Null goes back to its
    // own. Only between compensate calls; the pool must outlive its use.
    void useWorkers(WorkerPool* pool) { workers_ = pool != nullptr ? pool : &pool_; }

    // Threads this compensator's own pool has made so far (they stay until
    // it goes); a lent pool's threads are its owner's.
    int64_t threadsCreated() const { return pool_.threadsCreated(); }

private:
    struct Frame;

    struct WindowBlocks;
    struct PlaneScratch;
    struct WindowPyramids;

    void prepareState(const Image* const* neighbours, const Image* current, int64_t n);
    void runNeighbourJobs(Frame& frame);
    bool claimPyramids(Frame& frame, WindowBlocks& blocks, MotionMeasures* found,
                       NeighbourSearch* searches, WindowPyramids& pyramids);
    void runWindowOnCpu(Frame& frame, WindowBlocks& blocks, MotionMeasures* found,
                        MemoryStackFrame& scratch);
    bool searchNeighbours(Frame& frame, WindowBlocks& blocks, MotionMeasures* found,
                          MotionGpuSearch& gpu);
    void reportMeasures(Frame& frame, const MotionMeasures* found);
    void createOutputs(Frame& frame);
    void pushCompensationScratch(Frame& frame, MemoryStackFrame& scratch, int64_t participants,
                                 PlaneScratch* rows, int64_t extraBytes, uint8_t** extra);
    void compensateBand(Frame& frame, const WindowBlocks& blocks, const CompensationBands& bands,
                        int64_t neighbour, int64_t plane, int64_t band, const PlaneScratch& rows);
    void compensateNeighbours(Frame& frame, const WindowBlocks& blocks, MemoryStackFrame& scratch);
    bool shouldStop();
    void recordFailure();

    std::atomic<uint8_t> stopRequested_{0};
    std::atomic<uint8_t> failed_{0};  // a motion thread failed during this compensate
    TerminateNotifier* terminateNotifier_ = nullptr;
    MotionState states_[2];  // 0: frames and first fields; 1: second fields
    MotionState* currentState_ = nullptr;
    std::atomic<uint8_t> gpuFailed_{0};
    // One per GPU device: two motion searches never overlap on a device.
    PXCriticalSection deviceLocks_[kMotionDeviceLocks];
    // Declared last: destroyed first, joining its threads while the rest is intact.
    WorkerPool pool_;
    WorkerPool* workers_ = &pool_;  // the pool steps run on
};

}  // namespace lumora
