/*
 * Numbers the CPU motion work of a window and makes threads wait for exactly the results they
 * read. The constructor lays the task kinds out as consecutive index ranges, task() turns an index
 * back into its work, and forEachInput lists the earlier indices it depends on. A thread calls
 * waitForInputs, does the work and then markDone; the shared state between threads is one done
 * byte per task, which attachDoneFlags must supply first. CompensationBands cuts a plane into row
 * bands and names the block rows each band needs.
 */
#include "engine/MotionWindowSchedule.h"

#include <algorithm>
#include <thread>

#include "engine/BlockMotionSearch.h"
#include "engine/OverlappedBlockCompensation.h"

namespace lumora {

namespace {

// A block's compensation window starts this many rows above the block.
constexpr int64_t kWindowLead = (kCompensationWindow - kMotionBlockSize) / 2;
// A wait first spins this often (inputs are usually a few microseconds from
// done), then gives the processor away: on a busy machine the thread it
// waits for may need it.
constexpr int kSpinsBeforeYield = 64;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// Rounds the even split down to a block row and adds half a block: 1080 rows in 4 bands start at
// 0, 264, 536 and 808. The mask needs a power-of-two block size. On small planes two edges can
// coincide (32 rows in 4 bands: 0, 8, 24, 24), which leaves an empty band.
int64_t CompensationBands::first(int64_t band) const {
    if (band <= 0) return 0;
    if (band >= bandCount) return height;
    const int64_t row = band * height / bandCount;
    return std::min(height, (row & ~int64_t(kMotionBlockSize - 1)) + kMotionBlockSize / 2);
}

BlockRows CompensationBands::blockRows(int64_t band, int64_t blocksY) const {
    // The window of the block row at y covers rows y - 8 .. y + 23. Origins
    // grow with the row index, so the rows reaching the band are contiguous.
    const int64_t firstRow = first(band), endRow = first(band + 1);
    BlockRows rows{0, -1};
    if (firstRow >= endRow) return rows;
    // If block row i starts at 16 * i, its window starts at 16 * i - 8. Band [264, 536) then takes
    // rows 16 to 33: row 15 ends at 263 and row 34 starts at 536. Row 16 also reaches the band
    // before, so both bands read it.
    const auto top = [&](int64_t i) { return motionBlockOrigin(i, height) - kWindowLead; };
    while (rows.first < blocksY && top(rows.first) + kCompensationWindow <= firstRow) ++rows.first;
    rows.last = rows.first - 1;
    while (rows.last + 1 < blocksY && top(rows.last + 1) < endRow) ++rows.last;
    return rows;
}

void compensatePlaneBand(const void* source, void* output, int64_t width, SampleType type,
                         const MotionBlock* blocks, int64_t blocksX, int64_t blocksY,
                         const CompensationBands& bands, int64_t band, void* ring, void** ringRows,
                         const void* const* reciprocalRows) {
    // The rows outside the range add nothing to the band, and the last row
    // of the range is the last whose windows reach it: handed the range
    // alone, the compensation sums the same terms in the same order.
    const BlockRows rows = bands.blockRows(band, blocksY);
    if (rows.first > rows.last) return;
    // Only the block pointer moves to the start of the range; the band limits stay rows of the
    // whole plane.
    compensatePlaneRows(source, output, width, bands.height, type, blocks + rows.first * blocksX,
                        blocksX, rows.last - rows.first + 1, bands.first(band),
                        bands.first(band + 1), ring, ringRows, reciprocalRows);
}

// The geometry is kept by reference and must outlive the schedule; builds and bands are copied.
// Example: 2 builds of 4 bands, 3 neighbours, levels of 4 and 2 block rows, 2 compensation bands
// and 3 planes give bands 0-7, finishes 8-9, level 1 rows 10-15, level 0 rows 16-27 and
// compensation 28-45.
MotionWindowSchedule::MotionWindowSchedule(const MotionLevelGeometry& geometry,
                                           int64_t neighbourCount, const PyramidBuilds& builds,
                                           int64_t planeCount, const CompensationBands& bands)
    : geometry_(geometry),
      neighbourCount_(neighbourCount),
      builds_(builds),
      pyramidBands_(motionPyramidBandCount(geometry.height[0])),
      finishBase_(builds.buildCount * pyramidBands_),
      planeCount_(planeCount),
      bands_(bands) {
    int64_t next = finishBase_ + builds.buildCount;
    for (int64_t m = geometry.levelCount - 1; m >= 0; --m) {
        searchBase_[m] = next;
        next += geometry.blocksY[m] * neighbourCount;
    }
    compensationBase_ = next;
    taskCount_ = next + bands.bandCount * neighbourCount * planeCount;
}

int64_t MotionWindowSchedule::searchIndex(int64_t level, int64_t row, int64_t neighbour) const {
    return searchBase_[level] + row * neighbourCount_ + neighbour;
}

// The inverse of the constructor's layout, and of searchIndex for search rows; a change to one
// order must be made in both. In the constructor's example, index 21 is offset 5 in level 0, so
// row 1 of neighbour 2, and index 35 is offset 7 in the compensation, so band 0, neighbour 2,
// plane 1.
MotionTask MotionWindowSchedule::task(int64_t index) const {
    if (index < finishBase_)
        return {MotionTask::kPyramidBand, index / pyramidBands_, 0, index % pyramidBands_, 0};
    if (index < searchBase_[geometry_.levelCount - 1])
        return {MotionTask::kPyramidFinish, index - finishBase_, 0, 0, 0};
    // Bases fall as the level number rises, so the first level whose base does not exceed index
    // owns it.
    if (index < compensationBase_) {
        int64_t level = 0;
        while (level + 1 < geometry_.levelCount && searchBase_[level] > index) ++level;
        const int64_t offset = index - searchBase_[level];
        return {MotionTask::kSearchRow, offset % neighbourCount_, level, offset / neighbourCount_,
                0};
    }
    const int64_t offset = index - compensationBase_;
    const int64_t plane = offset % planeCount_;
    const int64_t neighbour = (offset / planeCount_) % neighbourCount_;
    const int64_t band = offset / (planeCount_ * neighbourCount_);
    return {MotionTask::kCompensationBand, neighbour, 0, band, plane};
}

// Must name the same rows as compensatePlaneBand computes for itself; otherwise a band could read
// blocks still being searched.
BlockRows MotionWindowSchedule::compensationInputs(int64_t band) const {
    return bands_.blockRows(band, geometry_.blocksY[0]);
}

template <class Visit>
bool MotionWindowSchedule::forEachInput(int64_t index, Visit visit) const {
    const MotionTask t = task(index);
    switch (t.kind) {
        case MotionTask::kPyramidBand:
            return true;
        case MotionTask::kPyramidFinish: {
            const int64_t first = t.neighbour * pyramidBands_;
            for (int64_t band = first; band < first + pyramidBands_; ++band) {
                if (!visit(band)) return false;
            }
            return true;
        }
        case MotionTask::kSearchRow: {
            const int64_t build = builds_.forNeighbour[t.neighbour];
            // Waiting for the finish is enough, because the finish itself waits for every band of
            // that build.
            if (build >= 0 && !visit(finishBase_ + build)) return false;
            const int64_t coarse = t.level + 1;
            if (coarse >= geometry_.levelCount) return true;
            // The loop works whichever of own and beside is smaller, and visits a single row when
            // they are equal.
            const CoarseBlockPair rows = coarseBlocksAround(t.row, geometry_.blocksY[coarse]);
            for (int64_t r = std::min(rows.own, rows.beside); r <= std::max(rows.own, rows.beside);
                 ++r) {
                if (!visit(searchIndex(coarse, r, t.neighbour))) return false;
            }
            return true;
        }
        case MotionTask::kCompensationBand: {
            const BlockRows rows = compensationInputs(t.row);
            for (int64_t r = rows.first; r <= rows.last; ++r) {
                if (!visit(searchIndex(0, r, t.neighbour))) return false;
            }
            return true;
        }
    }
    return true;
}

// The acquire load pairs with the release store in markDone: a thread that sees the flag also sees
// the results written before it.
bool MotionWindowSchedule::isDone(int64_t index) const {
    return __atomic_load_n(&done_[index], __ATOMIC_ACQUIRE) != 0;
}

// The flag is tested before abort, so a finished input counts as done even when abort is set.
bool MotionWindowSchedule::waitFor(int64_t index, const std::atomic<bool>& abort) const {
    for (int spins = 0; !isDone(index); ++spins) {
        if (abort.load(std::memory_order_relaxed)) return false;
        if (spins < kSpinsBeforeYield) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
    return true;
}

// Waits for one input after another. A task whose inputs are all done gets true whatever abort
// says.
bool MotionWindowSchedule::waitForInputs(int64_t index, const std::atomic<bool>& abort) const {
    return forEachInput(index, [&](int64_t input) { return waitFor(input, abort); });
}

// Call only after the task's last write, since a waiting thread may read the results at once.
void MotionWindowSchedule::markDone(int64_t index) {
    __atomic_store_n(&done_[index], uint8_t(1), __ATOMIC_RELEASE);
}

}  // namespace lumora
