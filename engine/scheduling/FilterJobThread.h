#pragma once

#include <cstdint>

#include "engine/scheduling/PXThread.h"

namespace lumora {

class GrowingMemoryStack;
class TileTree;
class WorkerPool;

enum FilterJobKind : int32_t {
    jkSpatial = 1,
    jkTemporal = 2,
    jkBlockAnalysis = 3,
    jkBandView = 4,
};

// Most participants of one pass: the calling thread plus 31 workers.
constexpr int64_t kMaxPassThreads = 32;

// The work of one pass as every participant runs it: the engine's stage with
// the pass's arguments (engine, images, weight map, tree) bound by the
// derived job, given only the participant's own memory stack. One object
// serves all participants of the pass at once, so its stage calls must be
// safe to run concurrently.
class FilterJob {
public:
    explicit FilterJob(FilterJobKind kind) : kind_(kind) {}
    virtual ~FilterJob() = default;
    FilterJob(const FilterJob&) = delete;
    FilterJob& operator=(const FilterJob&) = delete;

    FilterJobKind kind() const { return kind_; }

    // True for jobs whose participants first try a GPU slot and run the GPU
    // twin of the stage (the spatial and temporal passes).
    virtual bool hasGpuStage() const { return false; }

    // The CPU stage: works until the tree has nothing left for a CPU caller.
    // False, or any exception, makes the participant fail; an aborted engine
    // throws ProcessingError peAborted.
    virtual bool runCpuStage(GrowingMemoryStack* stack) = 0;

    // The GPU twin with the slot's device memory stack. Before it throws it
    // has returned the tile group it was working on to the tree, so that the
    // CPU stage picks the group's leaves up. Only called when hasGpuStage().
    virtual void runGpuStage(GrowingMemoryStack* stack, GrowingMemoryStack* slotStack);

    // Records that a participant's GPU attempt failed and the work went on on
    // the CPU (the engine's gpuFailed flag).
    virtual void recordGpuFailure() {}

private:
    FilterJobKind kind_;
};

// The participant rule, run by every worker and by the calling thread: with a
// GPU stage and a free GPU slot, the GPU twin first, then, or without a slot,
// the CPU stage. A GPU failure falls back to the CPU; an abort, a failing CPU
// stage or any unexpected exception (allocation failure, memory-stack
// overflow) gives false. Never throws, so no exception can leave a thread.
bool runParticipant(FilterJob& job, GrowingMemoryStack* stack);

// A worker of one pass: made suspended, started, joined, deleted.
class FilterJobThread : public PXThread {
public:
    FilterJobThread(FilterJob* job, GrowingMemoryStack* stack) : job_(job), stack_(stack) {}

    // Read only after join().
    bool succeeded() const { return success_ != 0; }

protected:
    void run() override;

private:
    FilterJob* job_;
    GrowingMemoryStack* stack_;
    uint8_t success_ = 0;
};

// GPU slots of a pass: enabled devices times contexts per device of the live
// performance settings.
int64_t passGpuSlotCount();

// Participants of a pass: cpuThreadCount, but no more than the GPU slots when
// only GPUs are to be used and some are enabled.
int64_t passThreadCount();

// Runs one pass of job over tree on the calling thread plus threadCount - 1
// workers (threadCount is clamped to 1..kMaxPassThreads): prepares the tree
// for gpuSlotCount GPU slots and threadCount participants (tree may be null
// for jobs without tiles), starts worker k with stacks[k] (stacks holds at
// least threadCount entries) and keeps it in jobThreads[k - 1] (the engine's
// slots; null: slots of the runner's own), participates with stacks[0], then
// joins every worker before it returns; the slots hold null again on return.
// True only when every participant succeeded. Never throws: a worker that
// cannot be made fails the pass like a failing participant.
bool runFilterPass(FilterJob& job, TileTree* tree, int64_t threadCount, int64_t gpuSlotCount,
                   GrowingMemoryStack* stacks, FilterJobThread** jobThreads);

// The same pass with its workers lent by pool, whose threads outlive the pass,
// so that passes after the first make no thread. Participant k runs with
// stacks[k]. A pool thread the system cannot make is left out and the others
// take its share of the tree; true only when every participant succeeded.
bool runFilterPass(FilterJob& job, TileTree* tree, int64_t threadCount, int64_t gpuSlotCount,
                   GrowingMemoryStack* stacks, WorkerPool& pool);

}  // namespace lumora
