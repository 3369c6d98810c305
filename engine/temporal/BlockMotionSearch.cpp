#include "engine/temporal/BlockMotionSearch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/scheduling/PXThread.h"
#include "engine/scheduling/WorkerPool.h"
#include "engine/temporal/BlockMotionSearchTesting.h"
#include "engine/temporal/BlockSad.h"
#include "engine/temporal/MotionPyramid.h"

namespace lumora {

namespace {

// A search result is kept only when it beats its start by this factor.
constexpr double kClearImprovement = 1.15;
// Candidates this close to the prediction are covered by the first search.
constexpr int32_t kCandidateReach = 3;
constexpr int64_t kMaxExtraSearchThreads = 32;
// A block takes well under a microsecond to search, starting and joining a
// thread some tens of microseconds: a helper is worth it only for a level
// with at least this many blocks per participant. Which thread searches a
// block never changes its result.
constexpr int64_t kBlocksPerSearchThread = 256;
// Waking a pool thread costs a few microseconds only.
constexpr int64_t kBlocksPerPoolParticipant = 16;
// A step of the window search gets a participant per this many blocks (some
// tens of microseconds of work), so that the small coarse levels run on
// few threads; participants take this many blocks at a time from the shared
// counter, which they would otherwise pass between them at every block.
constexpr int64_t kWindowBlocksPerParticipant = 64;
constexpr int64_t kWindowBlocksPerTake = 4;

BlockSearchProbe blockSearchProbe = nullptr;

uint32_t sadAt(const PlaneDescriptor& neighbourLevel, const uint8_t* currentBlock, int64_t size,
               int32_t x, int32_t y) {
    const uint8_t* candidate = neighbourLevel.at(x, y);
    return size == 16 ? blockSad16(candidate, currentBlock, neighbourLevel.stride)
                      : blockSad32(candidate, currentBlock, neighbourLevel.stride);
}

void keepPrediction(MotionBlock& block) {
    block.sad = kNoSad;
}

// The start of the 32 x 32 window around a block: 8 samples up and left of
// it, kept inside the level.
int32_t wideWindowOrigin(int32_t blockOrigin, int64_t extent) {
    if (blockOrigin - 8 > extent - 32) return static_cast<int32_t>(extent - 32);
    return blockOrigin - 8 > 0 ? blockOrigin - 8 : 0;
}

// Index of the candidate with the smallest SAD among those far enough from
// the prediction and valid; -1 when none qualifies.
int chooseCandidate(const PlaneDescriptor& neighbourLevel, const uint8_t* currentBlock,
                    const MotionBlock& block) {
    int chosen = -1;
    uint32_t chosenSad = kNoSad;
    for (int i = 0; i < 4; ++i) {
        if (std::abs(block.candX[i] - block.vx) <= kCandidateReach &&
            std::abs(block.candY[i] - block.vy) <= kCandidateReach) {
            continue;
        }
        const int32_t px = block.x + block.candX[i], py = block.y + block.candY[i];
        if (!isValidBlockPosition(px, py, 16, neighbourLevel.width, neighbourLevel.height))
            continue;
        const uint32_t sad = sadAt(neighbourLevel, currentBlock, 16, px, py);
        if (chosen < 0 || sad < chosenSad) {
            chosen = i;
            chosenSad = sad;
        }
    }
    return chosen;
}

// The 32 x 32 search for a block whose 16 x 16 search did not clearly improve
// on its prediction.
void searchWideWindow(const PlaneDescriptor& neighbourLevel, const PlaneDescriptor& currentLevel,
                      MotionBlock& block) {
    const int64_t w = currentLevel.width, h = currentLevel.height;
    if (w < 32 || h < 32) return keepPrediction(block);
    const int32_t ox = wideWindowOrigin(block.x, w), oy = wideWindowOrigin(block.y, h);
    const PositionSearchResult wide = searchBlockPosition(neighbourLevel, currentLevel.at(ox, oy),
                                                          32, ox + block.vx, oy + block.vy, 1);
    if (wide.bestSad == kNoSad) return keepPrediction(block);
    block.vx = wide.bestX - ox;
    block.vy = wide.bestY - oy;
    block.sad = wide.bestSad >> 2;  // comparable with 16 x 16 SADs
}

// The first exception a step's participants raise, kept to be rethrown
// once all of them have been joined.
class FirstFailure {
public:
    // From inside a catch block.
    void keepCurrent() {
        if (!failed_.exchange(true)) failure_ = std::current_exception();
    }
    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
};

// One level searched by several threads at once; any exception a
// participant throws is kept for the caller instead of leaving its thread.
class LevelSearch {
public:
    LevelSearch(const PlaneDescriptor& neighbourLevel, const PlaneDescriptor& currentLevel,
                MotionBlock* blocks, int64_t blockCount)
        : neighbourLevel_(neighbourLevel),
          currentLevel_(currentLevel),
          blocks_(blocks),
          blockCount_(blockCount) {}

    void participate() {
        try {
            searchBlocks(neighbourLevel_, currentLevel_, blocks_, blockCount_, &blockCounter_);
        } catch (...) {
            failure_.keepCurrent();
            atomicAdd(&blockCounter_, blockCount_);  // the others take no further block
        }
    }

    // Called after every participant has been joined.
    void rethrowFailure() const { failure_.rethrow(); }

private:
    const PlaneDescriptor& neighbourLevel_;
    const PlaneDescriptor& currentLevel_;
    MotionBlock* blocks_;
    int64_t blockCount_;
    int64_t blockCounter_ = 0;
    FirstFailure failure_;
};

class BlockSearchThread : public PXThread {
public:
    explicit BlockSearchThread(LevelSearch* search) : search_(search) {}

protected:
    void run() override { search_->participate(); }

private:
    LevelSearch* search_;
};

// cpuThreadCount / running neighbour jobs, but no more than the level's
// blocks make worthwhile.
int64_t extraSearchThreads(const int64_t* runningWorkers, int64_t blockCount) {
    const int64_t available = cpuThreadCount.load();
    if (available <= 1) return 0;
    int64_t running =
        runningWorkers != nullptr ? __atomic_load_n(runningWorkers, __ATOMIC_SEQ_CST) : 1;
    if (running < 1) running = 1;
    const int64_t worthwhile = blockCount / kBlocksPerSearchThread - 1;
    return std::max<int64_t>(0,
                             std::min({available / running, worthwhile, kMaxExtraSearchThreads}));
}

// A helper that cannot be made only slows the level down: the others take
// its blocks from the shared counter.
BlockSearchThread* startHelper(LevelSearch* search) {
    try {
        auto* thread = new BlockSearchThread(search);
        thread->start();
        return thread;
    } catch (...) {
        return nullptr;
    }
}

void searchLevelOnThreads(LevelSearch& search, int64_t extraThreads) {
    BlockSearchThread* helpers[kMaxExtraSearchThreads] = {};
    for (int64_t i = 0; i < extraThreads; ++i) helpers[i] = startHelper(&search);
    search.participate();
    for (int64_t i = 0; i < extraThreads; ++i) {
        if (helpers[i] == nullptr) continue;
        helpers[i]->join();
        delete helpers[i];
    }
    search.rethrowFailure();
}

}  // namespace

void setBlockSearchProbeForTesting(BlockSearchProbe probe) {
    blockSearchProbe = probe;
}

PositionSearchResult searchBlockPosition(const PlaneDescriptor& neighbourLevel,
                                         const uint8_t* currentBlock, int64_t size, int32_t startX,
                                         int32_t startY, int32_t step) {
    PositionSearchResult result{startX, startY, kNoSad, kNoSad};
    const int64_t w = neighbourLevel.width, h = neighbourLevel.height;
    if (!isValidBlockPosition(startX, startY, size, w, h)) return result;
    const int64_t stride = neighbourLevel.stride;
    // The positions around lie in a square: all readable when two corners are.
    const auto allAroundValid = [&](int32_t x, int32_t y) {
        return isValidBlockPosition(x - step, y - step, size, w, h) &&
               isValidBlockPosition(x + step, y + step, size, w, h);
    };
    uint32_t sads[9];
    // The first step's SADs and the start's in one pass where all are readable.
    bool aroundDone = step > 0 && allAroundValid(startX, startY);
    if (aroundDone) {
        blockSadsAround(neighbourLevel.at(startX, startY), currentBlock, stride, size, step, true,
                        sads);
        result.startSad = result.bestSad = sads[8];
    } else {
        result.startSad = result.bestSad =
            sadAt(neighbourLevel, currentBlock, size, startX, startY);
    }
    for (; step > 0; step /= 2) {
        const bool allValid = aroundDone || allAroundValid(result.bestX, result.bestY);
        if (allValid && !aroundDone) {
            blockSadsAround(neighbourLevel.at(result.bestX, result.bestY), currentBlock, stride,
                            size, step, false, sads);
        }
        aroundDone = false;
        int32_t nextX = result.bestX, nextY = result.bestY;
        uint32_t nextSad = result.bestSad;
        for (int k = 0; k < 8; ++k) {
            const int32_t px = result.bestX + kAroundX[k] * step;
            const int32_t py = result.bestY + kAroundY[k] * step;
            if (!allValid) {
                if (!isValidBlockPosition(px, py, size, w, h)) continue;
                sads[k] = sadAt(neighbourLevel, currentBlock, size, px, py);
            }
            if (sads[k] < nextSad) {
                nextSad = sads[k];
                nextX = px;
                nextY = py;
            }
        }
        result.bestX = nextX;
        result.bestY = nextY;
        result.bestSad = nextSad;
    }
    return result;
}

int32_t motionBlockOrigin(int64_t index, int64_t extent) {
    const int64_t origin = index * kMotionBlockSize;
    return static_cast<int32_t>(origin < extent - kMotionBlockSize ? origin
                                                                   : extent - kMotionBlockSize);
}

void placeBlocks(MotionBlock* blocks, int64_t levelWidth, int64_t levelHeight) {
    const int64_t blocksX = (levelWidth + kMotionBlockSize - 1) / kMotionBlockSize;
    const int64_t blocksY = (levelHeight + kMotionBlockSize - 1) / kMotionBlockSize;
    for (int64_t r = 0; r < blocksY; ++r) {
        for (int64_t c = 0; c < blocksX; ++c) {
            MotionBlock& block = blocks[r * blocksX + c];
            block.x = motionBlockOrigin(c, levelWidth);
            block.y = motionBlockOrigin(r, levelHeight);
        }
    }
}

void clearBlockPredictions(MotionBlock* blocks, int64_t blockCount) {
    for (int64_t i = 0; i < blockCount; ++i) {
        MotionBlock& block = blocks[i];
        block.vx = block.vy = 0;
        for (int k = 0; k < 4; ++k) block.candX[k] = block.candY[k] = 0;
    }
}

void searchBlock(const PlaneDescriptor& neighbourLevel, const PlaneDescriptor& currentLevel,
                 MotionBlock& block) {
    block.sad = kNoSad;
    const uint8_t* current = currentLevel.at(block.x, block.y);
    const PositionSearchResult first =
        searchBlockPosition(neighbourLevel, current, 16, block.x + block.vx, block.y + block.vy, 2);
    PositionSearchResult best = first;

    const int candidate = chooseCandidate(neighbourLevel, current, block);
    if (candidate >= 0) {
        const PositionSearchResult second =
            searchBlockPosition(neighbourLevel, current, 16, block.x + block.candX[candidate],
                                block.y + block.candY[candidate], 2);
        // A candidate counts only when its own search found a clear improvement.
        if (second.bestSad != kNoSad &&
            double(second.bestSad) < kClearImprovement * double(second.startSad) &&
            second.bestSad < best.bestSad) {
            best = second;
        }
    }

    if (best.bestSad == kNoSad) return keepPrediction(block);
    if (kClearImprovement * double(best.bestSad) <= double(first.startSad)) {
        block.vx = best.bestX - block.x;
        block.vy = best.bestY - block.y;
        block.sad = best.bestSad;
        return;
    }
    searchWideWindow(neighbourLevel, currentLevel, block);
}

void searchBlocks(const PlaneDescriptor& neighbourLevel, const PlaneDescriptor& currentLevel,
                  MotionBlock* blocks, int64_t blockCount, int64_t* blockCounter) {
    for (;;) {
        const int64_t index = atomicAdd(blockCounter, 1);
        if (index >= blockCount) return;
        if (blockSearchProbe != nullptr) blockSearchProbe(blocks[index]);
        searchBlock(neighbourLevel, currentLevel, blocks[index]);
    }
}

int64_t levelMeasure(const MotionBlock* blocks, int64_t blockCount) {
    uint64_t sum = 0, count = 0;
    for (int64_t i = 0; i < blockCount; ++i) {
        if (blocks[i].sad == kNoSad) continue;
        sum += blocks[i].sad;
        ++count;
    }
    return count == 0 ? kNoMeasure : static_cast<int64_t>(sum / count);
}

CoarseBlockPair coarseBlocksAround(int64_t r, int64_t coarseCount) {
    const auto clampIndex = [coarseCount](int64_t i) {
        return i < 0 ? 0 : (i > coarseCount - 1 ? coarseCount - 1 : i);
    };
    const int64_t own = clampIndex(r >> 1);
    return {own, clampIndex((r & 1) ? own + 1 : own - 1)};
}

void propagateVectorsToBlock(const MotionBlock* coarse, int64_t coarseBlocksX,
                             int64_t coarseBlocksY, MotionBlock& block, int64_t r, int64_t c) {
    const CoarseBlockPair rows = coarseBlocksAround(r, coarseBlocksY);
    const CoarseBlockPair columns = coarseBlocksAround(c, coarseBlocksX);
    const int64_t R = rows.own, R2 = rows.beside, C = columns.own, C2 = columns.beside;
    const MotionBlock& a = coarse[R * coarseBlocksX + C];
    const MotionBlock& b = coarse[R * coarseBlocksX + C2];
    const MotionBlock& d = coarse[R2 * coarseBlocksX + C];
    const MotionBlock& e = coarse[R2 * coarseBlocksX + C2];
    // The bilinear 9/16, 3/16, 3/16, 1/16 mix, doubled for the finer level.
    block.vx = (18 * a.vx + 6 * b.vx + 6 * d.vx + 2 * e.vx) / 16;
    block.vy = (18 * a.vy + 6 * b.vy + 6 * d.vy + 2 * e.vy) / 16;
    const MotionBlock* around[4] = {&a, &b, &d, &e};
    for (int k = 0; k < 4; ++k) {
        block.candX[k] = 2 * around[k]->vx;
        block.candY[k] = 2 * around[k]->vy;
    }
}

void propagateVectors(const MotionBlock* coarse, int64_t coarseBlocksX, int64_t coarseBlocksY,
                      MotionBlock* fine, int64_t fineBlocksX, int64_t fineBlocksY) {
    for (int64_t r = 0; r < fineBlocksY; ++r) {
        for (int64_t c = 0; c < fineBlocksX; ++c) {
            propagateVectorsToBlock(coarse, coarseBlocksX, coarseBlocksY, fine[r * fineBlocksX + c],
                                    r, c);
        }
    }
}

namespace {

// The levels coarse to fine; searchLevel(search, blockCount) has every
// participant of one level take part in search.
template <class SearchLevel>
void searchLevelsWith(const PlaneDescriptor* neighbourPyramid,
                      const PlaneDescriptor* currentPyramid, MotionBlock* const* blockArrays,
                      int64_t* measures, int64_t fromLevel, int64_t toLevel,
                      SearchLevel searchLevel) {
    for (int64_t level = fromLevel; level >= toLevel; --level) {
        const PlaneDescriptor& current = currentPyramid[level];
        const int64_t blocksX = (current.width + kMotionBlockSize - 1) / kMotionBlockSize;
        const int64_t blocksY = (current.height + kMotionBlockSize - 1) / kMotionBlockSize;
        MotionBlock* blocks = blockArrays[level];
        placeBlocks(blocks, current.width, current.height);

        LevelSearch search(neighbourPyramid[level], current, blocks, blocksX * blocksY);
        searchLevel(search, blocksX * blocksY);
        measures[level] = levelMeasure(blocks, blocksX * blocksY);

        if (level == 0) break;
        const PlaneDescriptor& finer = currentPyramid[level - 1];
        propagateVectors(blocks, blocksX, blocksY, blockArrays[level - 1],
                         (finer.width + kMotionBlockSize - 1) / kMotionBlockSize,
                         (finer.height + kMotionBlockSize - 1) / kMotionBlockSize);
    }
}

}  // namespace

void searchLevels(const PlaneDescriptor* neighbourPyramid, const PlaneDescriptor* currentPyramid,
                  MotionBlock* const* blockArrays, int64_t* measures, int64_t fromLevel,
                  int64_t toLevel, const int64_t* runningWorkers) {
    searchLevelsWith(neighbourPyramid, currentPyramid, blockArrays, measures, fromLevel, toLevel,
                     [runningWorkers](LevelSearch& search, int64_t blockCount) {
                         searchLevelOnThreads(search,
                                              extraSearchThreads(runningWorkers, blockCount));
                     });
}

void searchLevels(const PlaneDescriptor* neighbourPyramid, const PlaneDescriptor* currentPyramid,
                  MotionBlock* const* blockArrays, int64_t* measures, int64_t fromLevel,
                  int64_t toLevel, WorkerPool& pool, int64_t participants) {
    searchLevelsWith(neighbourPyramid, currentPyramid, blockArrays, measures, fromLevel, toLevel,
                     [&pool, participants](LevelSearch& search, int64_t blockCount) {
                         // Levels too small to keep every participant busy take fewer.
                         const int64_t worthwhile =
                             std::max<int64_t>(1, blockCount / kBlocksPerPoolParticipant);
                         auto participate = [&search](int64_t) { search.participate(); };
                         pool.run(std::min(participants, worthwhile), participate);
                         search.rethrowFailure();
                     });
}

namespace {

// The block in row r, column c of a level: its position, its prediction
// from the coarser level (null: kept as it is) and its search.
void searchWindowBlock(const PlaneDescriptor& neighbourLevel, const PlaneDescriptor& currentLevel,
                       const MotionBlock* coarse, int64_t coarseBlocksX, int64_t coarseBlocksY,
                       MotionBlock& block, int64_t r, int64_t c) {
    block.x = motionBlockOrigin(c, currentLevel.width);
    block.y = motionBlockOrigin(r, currentLevel.height);
    if (coarse != nullptr)
        propagateVectorsToBlock(coarse, coarseBlocksX, coarseBlocksY, block, r, c);
    if (blockSearchProbe != nullptr) blockSearchProbe(block);
    searchBlock(neighbourLevel, currentLevel, block);
}

int64_t blocksAcross(int64_t extent) {
    return (extent + kMotionBlockSize - 1) / kMotionBlockSize;
}

// One level of all neighbours of a window, block by block from one counter.
class WindowLevelSearch {
public:
    WindowLevelSearch(const NeighbourSearch* neighbours, int64_t count,
                      const PlaneDescriptor* currentPyramid, int64_t level, int64_t fromLevel)
        : neighbours_(neighbours),
          current_(currentPyramid[level]),
          level_(level),
          predict_(level < fromLevel),
          blocksX_((current_.width + kMotionBlockSize - 1) / kMotionBlockSize),
          blocksY_((current_.height + kMotionBlockSize - 1) / kMotionBlockSize),
          blockCount_(blocksX_ * blocksY_),
          total_(count * blockCount_) {
        if (predict_) {
            const PlaneDescriptor& coarse = currentPyramid[level + 1];
            coarseBlocksX_ = (coarse.width + kMotionBlockSize - 1) / kMotionBlockSize;
            coarseBlocksY_ = (coarse.height + kMotionBlockSize - 1) / kMotionBlockSize;
        }
    }

    int64_t total() const { return total_; }
    int64_t blockCount() const { return blockCount_; }

    void participate() {
        try {
            for (;;) {
                const int64_t first = atomicAdd(&counter_, kWindowBlocksPerTake);
                if (first >= total_) return;
                const int64_t end = std::min(first + kWindowBlocksPerTake, total_);
                for (int64_t item = first; item < end; ++item) searchItem(item);
            }
        } catch (...) {
            failure_.keepCurrent();
            atomicAdd(&counter_, total_);  // the others take no further block
        }
    }

    void rethrowFailure() const { failure_.rethrow(); }

private:
    void searchItem(int64_t item) {
        const NeighbourSearch& neighbour = neighbours_[item / blockCount_];
        const int64_t index = item % blockCount_;
        const MotionBlock* coarse = predict_ ? neighbour.blockArrays[level_ + 1] : nullptr;
        searchWindowBlock(neighbour.neighbourPyramid[level_], current_, coarse, coarseBlocksX_,
                          coarseBlocksY_, neighbour.blockArrays[level_][index], index / blocksX_,
                          index % blocksX_);
    }

    const NeighbourSearch* neighbours_;
    const PlaneDescriptor& current_;
    const int64_t level_;
    const bool predict_;
    const int64_t blocksX_, blocksY_, blockCount_, total_;
    int64_t coarseBlocksX_ = 0, coarseBlocksY_ = 0;
    alignas(64) int64_t counter_ = 0;  // a cache line of its own: every participant writes it
    alignas(64) FirstFailure failure_;
};

}  // namespace

void searchWindowLevel(const NeighbourSearch* neighbours, int64_t count,
                       const PlaneDescriptor* currentPyramid, int64_t level, int64_t fromLevel,
                       WorkerPool& pool, int64_t participants) {
    WindowLevelSearch search(neighbours, count, currentPyramid, level, fromLevel);
    const int64_t worthwhile = std::max<int64_t>(1, search.total() / kWindowBlocksPerParticipant);
    participants = std::min(participants, worthwhile);
    if (participants <= 1) {
        search.participate();
    } else {
        auto participate = [&search](int64_t) { search.participate(); };
        pool.runShared(participants, participate);
    }
    search.rethrowFailure();
    for (int64_t k = 0; k < count; ++k) {
        neighbours[k].measures[level] =
            levelMeasure(neighbours[k].blockArrays[level], search.blockCount());
    }
}

void searchWindowRow(const NeighbourSearch& neighbour, const PlaneDescriptor* currentPyramid,
                     int64_t levelCount, int64_t level, int64_t row) {
    const PlaneDescriptor& current = currentPyramid[level];
    const int64_t blocksX = blocksAcross(current.width);
    MotionBlock* blocks = neighbour.blockArrays[level] + row * blocksX;
    const MotionBlock* coarse = nullptr;
    int64_t coarseBlocksX = 0, coarseBlocksY = 0;
    if (level + 1 < levelCount) {
        coarse = neighbour.blockArrays[level + 1];
        coarseBlocksX = blocksAcross(currentPyramid[level + 1].width);
        coarseBlocksY = blocksAcross(currentPyramid[level + 1].height);
    } else {
        clearBlockPredictions(blocks, blocksX);
    }
    for (int64_t c = 0; c < blocksX; ++c) {
        searchWindowBlock(neighbour.neighbourPyramid[level], current, coarse, coarseBlocksX,
                          coarseBlocksY, blocks[c], row, c);
    }
}

void searchWindowLevels(const NeighbourSearch& neighbour, const PlaneDescriptor* currentPyramid,
                        int64_t levelCount, int64_t finestLevel) {
    for (int64_t level = levelCount - 1; level >= finestLevel; --level) {
        const int64_t rows = blocksAcross(currentPyramid[level].height);
        for (int64_t row = 0; row < rows; ++row)
            searchWindowRow(neighbour, currentPyramid, levelCount, level, row);
    }
}

}  // namespace lumora
