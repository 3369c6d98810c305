#pragma once

#include <atomic>
#include <cstdint>

#include "engine/foundation/SampleType.h"
#include "engine/temporal/MotionPyramid.h"
#include "engine/temporal/MotionState.h"

namespace lumora {

struct MotionBlock;

// Block rows first .. last of a level (empty when first > last).
struct BlockRows {
    int64_t first;
    int64_t last;
};

// Most row bands per plane a window's compensation is cut into.
constexpr int64_t kMaxCompensationBands = 64;

// Row bands of a compensated plane: band b of bandCount covers rows
// [first(b), first(b + 1)). Inner edges lie 8 rows into a block row, where
// only one block row's windows straddle them.
struct CompensationBands {
    int64_t height = 0;
    int64_t bandCount = 1;

    int64_t first(int64_t band) const;
    // The block rows of level 0 (blocksY of them, placed as motionBlockOrigin
    // places them) whose compensation windows reach the rows of band.
    BlockRows blockRows(int64_t band, int64_t blocksY) const;
};

// compensatePlaneRows for the rows of band, handed only the block rows that
// bands.blockRows names: it reads nothing of the other block rows (not even
// their positions), which other threads may still be searching. Gives the
// bytes of a whole-plane run.
void compensatePlaneBand(const void* source, void* output, int64_t width, SampleType type,
                         const MotionBlock* blocks, int64_t blocksX, int64_t blocksY,
                         const CompensationBands& bands, int64_t band, void* ring, void** ringRows,
                         const void* const* reciprocalRows);

// One piece of the CPU motion work of a window.
struct MotionTask {
    enum Kind { kPyramidBand, kPyramidFinish, kSearchLevels, kSearchRow, kCompensationBand };
    Kind kind;
    int64_t neighbour;     // kPyramidBand, kPyramidFinish: the pyramid build
    int64_t level;         // kSearchRow: the pyramid level; kSearchLevels: the finest level
                           // searched (every coarser one is searched before it)
    int64_t row;           // kPyramidBand: the band; kSearchRow: the (first) block row;
                           // kCompensationBand: the band
    int64_t plane;         // kCompensationBand: the plane
    int64_t rowCount = 1;  // kSearchRow: block rows row .. row + rowCount - 1
};

// The pyramids a window builds: buildCount pyramids, and for each neighbour
// the build its pyramid comes from (-1: built before).
struct PyramidBuilds {
    PyramidBuilds() {
        for (int64_t& build : forNeighbour) build = -1;
    }

    int64_t buildCount = 0;
    int64_t forNeighbour[kMaxMotionNeighbours];
};

// Coarse levels hold few blocks: searched one row per task, each row waits
// for rows that are a few microseconds old, and every hand-over between
// threads may stall on a thread the system has put aside. Levels 2 and
// coarser with at most this many blocks (under 0.3 ms of search) are
// searched as one task per neighbour instead, together with the coarsest
// level whatever its size.
constexpr int64_t kMaxChainedLevelBlocks = 1024;

// Level 0 is searched this many block rows per task: a block row's search
// reads much of what the next one reads, which the same thread then finds in
// its caches (on 8 threads, one row per task took 1.15x the thread time).
constexpr int64_t kLevel0RowsPerTask = 4;

// The CPU motion work of a window as one sequence of tasks that threads take
// in order from a shared counter, each task waiting only for earlier tasks
// whose results it reads:
// - per neighbour whose pyramid exists, its coarse levels as one task, so
//   that they run beside the pyramid builds;
// - the bands of each pyramid to build, then its finish (which reads its
//   bands);
// - per other neighbour, its coarse levels as one task (which reads the
//   finish of its pyramid);
// - each block row of each finer level but level 0, coarse to fine, the
//   rows of all neighbours interleaved; a row reads the block rows of the
//   coarser level its predictions mix (coarseBlocksAround), or the coarse
//   levels' task when that level is among them;
// - neighbour by neighbour, the block rows of level 0 in groups of
//   kLevel0RowsPerTask, with the row bands of every plane of that
//   neighbour's compensation placed a few rows after the last block row
//   whose windows reach them (compensatePlaneBand reads those and no other),
//   so that the compensation of one neighbour runs while the next is
//   searched, and the step ends with one band per plane, not a whole plane.
// A thread whose task still waits for inputs sets it aside, where any
// thread may take it up, and takes the next ones (runTasks): a thread
// stalled in a task then holds up only the tasks reading its result, not
// every thread, and tasks set aside together run on as many threads as are
// free once their inputs are done, before any new task is taken. Waits
// always end: the earliest task not yet done has every input done, and it
// is running, set aside for every thread, or held by a thread that runs it
// after at most the task it is running.
class MotionWindowSchedule {
public:
    MotionWindowSchedule(const MotionLevelGeometry& geometry, int64_t neighbourCount,
                         const PyramidBuilds& builds, int64_t planeCount,
                         const CompensationBands& bands,
                         int64_t maxChainedLevelBlocks = kMaxChainedLevelBlocks);
    // bands.bandCount is 1 .. kMaxCompensationBands (else throws
    // std::invalid_argument).

    int64_t taskCount() const { return taskCount_; }
    MotionTask task(int64_t index) const;
    // The finest level searched by the neighbours' coarse-level tasks.
    int64_t finestChainedLevel() const { return chainLevel_; }

    // One byte per task, cleared before the sequence starts.
    void attachDoneFlags(uint8_t* flags) { done_ = flags; }

    // Whether every task index reads has been marked done.
    bool inputsDone(int64_t index) const;
    void markDone(int64_t index);

    // The block rows of level 0 that the compensation of band reads.
    BlockRows compensationInputs(int64_t band) const;

    // One participant's share of the sequence: takes task indices from
    // *next (shared by every participant), or tasks another participant set
    // aside, and calls run(index) for each once its inputs are done, then
    // marks it done, until no task is left to take or set aside. Returns
    // false, leaving its tasks, as soon as abort is set or run returns false;
    // the participant that ends that way must set abort, since tasks it took
    // are never done. One sequence at a time per schedule.
    template <class Run>
    bool runTasks(int64_t* next, const std::atomic<bool>& abort, Run run);

private:
    // Places for tasks set aside while their inputs are not done; with all
    // taken, a participant holds one task of its own.
    static constexpr int kAsideSlots = 32;
    static constexpr int64_t kEmptySlot = -1;

    // A task set aside whose inputs are done, now the caller's; else -1.
    int64_t takeReadyAside();
    // Sets the task aside; false when every place is taken.
    bool setAside(int64_t index);
    bool anyAside() const;

    // Fills the coarse-level task order and the bases that depend on it.
    void orderChains();
    int64_t searchIndex(int64_t level, int64_t row, int64_t neighbour) const;
    // Index of a level-0 row group or compensation band within a neighbour's
    // segment.
    int64_t groupPosition(int64_t group) const;
    int64_t bandPosition(int64_t band) const;
    MotionTask segmentTask(int64_t neighbour, int64_t position) const;
    bool isDone(int64_t index) const;
    // Calls visit(index) for every input of task index until visit says false.
    template <class Visit>
    bool forEachInput(int64_t index, Visit visit) const;
    static void pause(int spins);

    const MotionLevelGeometry& geometry_;
    int64_t neighbourCount_;
    PyramidBuilds builds_;
    int64_t pyramidBands_;
    // The coarse-level tasks of neighbours whose pyramids exist come first,
    // readyChains_ of them; then the pyramid bands, the finishes, and the
    // coarse-level tasks of the other neighbours (from lateChainBase_).
    int64_t readyChains_ = 0;
    int64_t finishBase_ = 0;
    int64_t lateChainBase_ = 0;
    int64_t chainOrder_[kMaxMotionNeighbours] = {};  // neighbours in coarse-level task order
    int64_t chainIndex_[kMaxMotionNeighbours] = {};  // each neighbour's coarse-level task
    int64_t chainLevel_;
    int64_t planeCount_;
    CompensationBands bands_;
    int64_t searchBase_[kMaxMotionLevels] = {};  // first task of each row level
    int64_t segmentBase_ = 0;                    // level 0 and compensation, per neighbour
    int64_t segmentLength_ = 0;
    int64_t bandSlot_[kMaxCompensationBands] = {};  // the row group each band follows
    int64_t taskCount_ = 0;
    uint8_t* done_ = nullptr;
    int64_t aside_[kAsideSlots];  // tasks set aside, kEmptySlot where none
};

template <class Run>
bool MotionWindowSchedule::runTasks(int64_t* next, const std::atomic<bool>& abort, Run run) {
    int64_t held = kEmptySlot;  // a task of this participant's alone
    bool taking = true;
    for (int spins = 0;;) {
        if (abort.load(std::memory_order_relaxed)) return false;
        int64_t index = kEmptySlot;
        if (held != kEmptySlot && inputsDone(held)) {
            index = held;
            held = kEmptySlot;
        }
        if (index < 0) index = takeReadyAside();
        if (index < 0 && taking && held == kEmptySlot) {
            const int64_t taken = __atomic_fetch_add(next, 1, __ATOMIC_SEQ_CST);
            if (taken >= taskCount_) {
                taking = false;
            } else if (inputsDone(taken)) {
                index = taken;
            } else {
                if (!setAside(taken)) held = taken;
                continue;
            }
        }
        if (index >= 0) {
            if (!run(index)) return false;
            markDone(index);
            spins = 0;
            continue;
        }
        if (held == kEmptySlot && !taking && !anyAside()) return true;
        pause(spins++);  // every task in reach waits, and no other may be taken
    }
}

}  // namespace lumora
