#pragma once

#include <atomic>
#include <cstdint>

#include "engine/MotionPyramid.h"
#include "engine/MotionState.h"
#include "engine/SampleType.h"

namespace lumora {

struct MotionBlock;

// Block rows first .. last of a level (empty when first > last).
struct BlockRows {
    int64_t first;
    int64_t last;
};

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
    enum Kind { kPyramidBand, kPyramidFinish, kSearchRow, kCompensationBand };
    Kind kind;
    int64_t neighbour;  // kPyramidBand, kPyramidFinish: the pyramid build
    int64_t level;      // kSearchRow: the pyramid level
    int64_t row;        // kPyramidBand: the band; kSearchRow: the block row;
                        // kCompensationBand: the band
    int64_t plane;      // kCompensationBand: the plane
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

// The CPU motion work of a window as one sequence of tasks that threads take
// in order from a shared counter, each waiting only for the tasks whose
// results it reads: the bands of each pyramid to build, then its finish
// (which reads its bands); each block row of each level, coarse to fine,
// which reads the neighbour's pyramid and the block rows of the coarser
// level its predictions mix (coarseBlocksAround); each row band of each
// plane of each neighbour's compensation, which reads the block rows of
// level 0 whose windows reach it and no other (compensatePlaneBand). Every
// task depends on earlier tasks only, and a task is taken only once all
// earlier ones have been taken, so waits always end: the earliest task not
// yet done has every input done and runs. Unlike one step per level with a
// join between levels, the threads go on to the next level's rows, and on
// to the compensation, while the last rows of a level are still searched.
// Within a level the rows of all neighbours interleave, and bands are
// ordered band by band, so that the inputs of a task are usually done long
// before it is taken.
class MotionWindowSchedule {
public:
    MotionWindowSchedule(const MotionLevelGeometry& geometry, int64_t neighbourCount,
                         const PyramidBuilds& builds, int64_t planeCount,
                         const CompensationBands& bands);

    int64_t taskCount() const { return taskCount_; }
    MotionTask task(int64_t index) const;

    // One byte per task, cleared before the sequence starts.
    void attachDoneFlags(uint8_t* flags) { done_ = flags; }

    // Waits until every task index reads has been marked done; returns false
    // as soon as abort is set (a task that failed or stopped is never
    // marked done).
    bool waitForInputs(int64_t index, const std::atomic<bool>& abort) const;
    void markDone(int64_t index);

    // The block rows of level 0 that the compensation of band reads.
    BlockRows compensationInputs(int64_t band) const;

private:
    int64_t searchIndex(int64_t level, int64_t row, int64_t neighbour) const;
    bool isDone(int64_t index) const;
    bool waitFor(int64_t index, const std::atomic<bool>& abort) const;
    // Calls visit(index) for every input of task index until visit says false.
    template <class Visit>
    bool forEachInput(int64_t index, Visit visit) const;

    const MotionLevelGeometry& geometry_;
    int64_t neighbourCount_;
    PyramidBuilds builds_;
    int64_t pyramidBands_;
    int64_t finishBase_;
    int64_t planeCount_;
    CompensationBands bands_;
    int64_t searchBase_[kMaxMotionLevels] = {};  // first task of each level
    int64_t compensationBase_ = 0;
    int64_t taskCount_ = 0;
    uint8_t* done_ = nullptr;
};

}  // namespace lumora
