#include "engine/temporal/MotionWindowSchedule.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "engine/foundation/SpinWait.h"
#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/OverlappedBlockCompensation.h"

namespace lumora {

namespace {

// A block's compensation window starts this many rows above the block.
constexpr int64_t kWindowLead = (kCompensationWindow - kMotionBlockSize) / 2;
// A participant whose tasks in reach all wait first spins this often (inputs are
// usually a few microseconds from done), then gives the processor away: on
// a busy machine the thread it waits for may need it.
constexpr int kSpinsBeforeYield = 64;

}  // namespace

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
    compensatePlaneRows(source, output, width, bands.height, type, blocks + rows.first * blocksX,
                        blocksX, rows.last - rows.first + 1, bands.first(band),
                        bands.first(band + 1), ring, ringRows, reciprocalRows);
}

namespace {

// The finest level searched in the neighbours' coarse-level tasks.
int64_t finestChainedLevelOf(const MotionLevelGeometry& g, int64_t maxBlocks) {
    int64_t level = g.levelCount - 1;
    while (level > 2 && g.blockCount(level - 1) <= maxBlocks) --level;
    return level;
}

}  // namespace

MotionWindowSchedule::MotionWindowSchedule(const MotionLevelGeometry& geometry,
                                           int64_t neighbourCount, const PyramidBuilds& builds,
                                           int64_t planeCount, const CompensationBands& bands,
                                           int64_t maxChainedLevelBlocks)
    : geometry_(geometry),
      neighbourCount_(neighbourCount),
      builds_(builds),
      pyramidBands_(motionPyramidBandCount(geometry.height[0])),
      chainLevel_(finestChainedLevelOf(geometry, maxChainedLevelBlocks)),
      planeCount_(planeCount),
      bands_(bands) {
    if (bands.bandCount < 1 || bands.bandCount > kMaxCompensationBands)
        throw std::invalid_argument("Compensation band count out of range");
    std::fill_n(aside_, kAsideSlots, kEmptySlot);
    orderChains();
    int64_t next = lateChainBase_ + neighbourCount - readyChains_;
    for (int64_t m = chainLevel_ - 1; m >= 1; --m) {
        searchBase_[m] = next;
        next += geometry.blocksY[m] * neighbourCount;
    }
    segmentBase_ = next;
    // Each band waits for a few rows more than it reads, so that it is
    // usually taken once they are done, not while the threads search them.
    constexpr int64_t kBandLag = 2;
    const int64_t lastRow = geometry.blocksY[0] - 1;
    for (int64_t band = 0; band < bands.bandCount; ++band) {
        const int64_t slot = compensationInputs(band).last + kBandLag;
        bandSlot_[band] = std::max<int64_t>(0, std::min(slot, lastRow)) / kLevel0RowsPerTask;
    }
    const int64_t rows = chainLevel_ > 0 ? geometry.blocksY[0] : 0;
    const int64_t groups = (rows + kLevel0RowsPerTask - 1) / kLevel0RowsPerTask;
    segmentLength_ = groups + bands.bandCount * planeCount;
    taskCount_ = segmentBase_ + neighbourCount * segmentLength_;
}

void MotionWindowSchedule::orderChains() {
    int64_t position = 0;
    for (const bool ready : {true, false}) {
        for (int64_t n = 0; n < neighbourCount_; ++n) {
            if ((builds_.forNeighbour[n] < 0) == ready) chainOrder_[position++] = n;
        }
        if (ready) readyChains_ = position;
    }
    finishBase_ = readyChains_ + builds_.buildCount * pyramidBands_;
    lateChainBase_ = finishBase_ + builds_.buildCount;
    for (int64_t k = 0; k < neighbourCount_; ++k)
        chainIndex_[chainOrder_[k]] = k < readyChains_ ? k : lateChainBase_ + k - readyChains_;
}

int64_t MotionWindowSchedule::searchIndex(int64_t level, int64_t row, int64_t neighbour) const {
    if (level >= chainLevel_) return chainIndex_[neighbour];
    if (level > 0) return searchBase_[level] + row * neighbourCount_ + neighbour;
    return segmentBase_ + neighbour * segmentLength_ + groupPosition(row / kLevel0RowsPerTask);
}

int64_t MotionWindowSchedule::groupPosition(int64_t group) const {
    int64_t bandsBefore = 0;
    while (bandsBefore < bands_.bandCount && bandSlot_[bandsBefore] < group) ++bandsBefore;
    return group + bandsBefore * planeCount_;
}

int64_t MotionWindowSchedule::bandPosition(int64_t band) const {
    // Without level-0 rows (every level is chained) the bands alone.
    if (chainLevel_ == 0) return band * planeCount_;
    return bandSlot_[band] + 1 + band * planeCount_;
}

MotionTask MotionWindowSchedule::segmentTask(int64_t neighbour, int64_t position) const {
    const auto groupTask = [&](int64_t group) {
        const int64_t row = group * kLevel0RowsPerTask;
        const int64_t rowCount = std::min(kLevel0RowsPerTask, geometry_.blocksY[0] - row);
        return MotionTask{MotionTask::kSearchRow, neighbour, 0, row, 0, rowCount};
    };
    for (int64_t band = 0; band < bands_.bandCount; ++band) {
        const int64_t start = bandPosition(band);
        if (position < start) return groupTask(position - band * planeCount_);
        if (position < start + planeCount_)
            return {MotionTask::kCompensationBand, neighbour, 0, band, position - start};
    }
    return groupTask(position - bands_.bandCount * planeCount_);
}

MotionTask MotionWindowSchedule::task(int64_t index) const {
    // The k-th coarse-level task in chainOrder_.
    const auto chainTask = [&](int64_t k) {
        return MotionTask{MotionTask::kSearchLevels, chainOrder_[k], chainLevel_, 0, 0};
    };
    if (index < readyChains_) return chainTask(index);
    if (index < finishBase_) {
        const int64_t band = index - readyChains_;
        return {MotionTask::kPyramidBand, band / pyramidBands_, 0, band % pyramidBands_, 0};
    }
    if (index < lateChainBase_) return {MotionTask::kPyramidFinish, index - finishBase_, 0, 0, 0};
    const int64_t lateChains = neighbourCount_ - readyChains_;
    if (index < lateChainBase_ + lateChains)
        return chainTask(readyChains_ + index - lateChainBase_);
    if (index < segmentBase_) {
        int64_t level = 1;
        while (level + 1 < chainLevel_ && searchBase_[level] > index) ++level;
        const int64_t offset = index - searchBase_[level];
        return {MotionTask::kSearchRow, offset % neighbourCount_, level, offset / neighbourCount_,
                0};
    }
    const int64_t offset = index - segmentBase_;
    return segmentTask(offset / segmentLength_, offset % segmentLength_);
}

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
            const int64_t first = readyChains_ + t.neighbour * pyramidBands_;
            for (int64_t band = first; band < first + pyramidBands_; ++band) {
                if (!visit(band)) return false;
            }
            return true;
        }
        case MotionTask::kSearchLevels: {
            const int64_t build = builds_.forNeighbour[t.neighbour];
            return build < 0 || visit(finishBase_ + build);
        }
        case MotionTask::kSearchRow: {
            const int64_t coarse = t.level + 1;
            if (coarse >= chainLevel_) return visit(chainIndex_[t.neighbour]);
            // The coarse rows every row of the task mixes: one run of rows.
            int64_t first = geometry_.blocksY[coarse], last = -1;
            for (int64_t row = t.row; row < t.row + t.rowCount; ++row) {
                const CoarseBlockPair rows = coarseBlocksAround(row, geometry_.blocksY[coarse]);
                first = std::min({first, rows.own, rows.beside});
                last = std::max({last, rows.own, rows.beside});
            }
            for (int64_t r = first; r <= last; ++r) {
                if (!visit(searchIndex(coarse, r, t.neighbour))) return false;
            }
            return true;
        }
        case MotionTask::kCompensationBand: {
            if (chainLevel_ == 0) return visit(chainIndex_[t.neighbour]);
            const BlockRows rows = compensationInputs(t.row);
            if (rows.first > rows.last) return true;
            for (int64_t group = rows.first / kLevel0RowsPerTask;
                 group <= rows.last / kLevel0RowsPerTask; ++group) {
                if (!visit(searchIndex(0, group * kLevel0RowsPerTask, t.neighbour))) return false;
            }
            return true;
        }
    }
    return true;
}

int64_t MotionWindowSchedule::takeReadyAside() {
    for (int64_t& slot : aside_) {
        int64_t index = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
        if (index == kEmptySlot || !inputsDone(index)) continue;
        if (__atomic_compare_exchange_n(&slot, &index, kEmptySlot, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return index;
    }
    return kEmptySlot;
}

bool MotionWindowSchedule::setAside(int64_t index) {
    for (int64_t& slot : aside_) {
        int64_t empty = kEmptySlot;
        if (__atomic_load_n(&slot, __ATOMIC_RELAXED) == kEmptySlot &&
            __atomic_compare_exchange_n(&slot, &empty, index, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED))
            return true;
    }
    return false;
}

bool MotionWindowSchedule::anyAside() const {
    for (const int64_t& slot : aside_) {
        if (__atomic_load_n(&slot, __ATOMIC_ACQUIRE) != kEmptySlot) return true;
    }
    return false;
}

bool MotionWindowSchedule::isDone(int64_t index) const {
    return __atomic_load_n(&done_[index], __ATOMIC_ACQUIRE) != 0;
}

bool MotionWindowSchedule::inputsDone(int64_t index) const {
    return forEachInput(index, [&](int64_t input) { return isDone(input); });
}

void MotionWindowSchedule::markDone(int64_t index) {
    __atomic_store_n(&done_[index], uint8_t(1), __ATOMIC_RELEASE);
}

void MotionWindowSchedule::pause(int spins) {
    if (spins < kSpinsBeforeYield) {
        spinPause();
    } else {
        std::this_thread::yield();
    }
}

}  // namespace lumora
