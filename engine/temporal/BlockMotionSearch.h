#pragma once

#include <cstdint>

#include "engine/temporal/MotionPrimitives.h"

namespace lumora {

class WorkerPool;

// "No result" of a block SAD: the 32-bit pattern of -1. SADs are compared as
// unsigned numbers, so it is larger than every real SAD.
constexpr uint32_t kNoSad = 0xFFFFFFFFu;
// A level measure that does not exist or has no block with a SAD.
constexpr int64_t kNoMeasure = -1;

// One 16 x 16 block of a pyramid level, in row-major block order.
struct MotionBlock {
    int32_t x;         // top-left sample: min(16 column, w - 16)
    int32_t y;         // min(16 row, h - 16)
    int32_t vx;        // prediction before the search, result after it:
    int32_t vy;        //   neighbour position minus block position
    int32_t candX[4];  // alternative starts, from the neighbouring coarse blocks
    int32_t candY[4];
    uint32_t sad;  // best SAD found; kNoSad = none
};

// Outcome of the descent search from one start position.
struct PositionSearchResult {
    int32_t bestX;
    int32_t bestY;
    uint32_t bestSad;   // kNoSad when the start was not valid
    uint32_t startSad;  // SAD at the start; kNoSad when the start was not valid
};

// A block of size 16 or 32 may be read at (px, py) of a level of w x h
// samples when -8 <= px <= w - size + 8 and -8 <= py <= h - size + 8: the
// mirrored margins make every such position readable.
inline bool isValidBlockPosition(int64_t px, int64_t py, int64_t size, int64_t w, int64_t h) {
    return px >= -kMotionMargin && px <= w - size + kMotionMargin && py >= -kMotionMargin &&
           py <= h - size + kMotionMargin;
}

// Descent search in neighbourLevel for the block of the given size (16 or 32)
// whose top-left sample in the current level is currentBlock (both levels
// share the stride): from (startX, startY) the eight neighbours of the best
// position at distance step are tried, then at step / 2, and so on until
// step is 0; the first of equal minima wins.
PositionSearchResult searchBlockPosition(const PlaneDescriptor& neighbourLevel,
                                         const uint8_t* currentBlock, int64_t size, int32_t startX,
                                         int32_t startY, int32_t step);

// The position (x or y) of block index i across a level of `extent` samples:
// 16 i, except that the last block is moved inwards to end on the edge.
int32_t motionBlockOrigin(int64_t index, int64_t extent);

// Sets the positions (x, y) of the blocks of a level of w x h samples.
void placeBlocks(MotionBlock* blocks, int64_t levelWidth, int64_t levelHeight);

// Zeroes predictions and candidates: the start of the coarsest searched level.
void clearBlockPredictions(MotionBlock* blocks, int64_t blockCount);

// The per-block decision: first search from the prediction, the best of the
// far-off candidates as a second start, and a 32 x 32 search when neither
// improves clearly on the prediction. Writes the block's vector and SAD.
void searchBlock(const PlaneDescriptor& neighbourLevel, const PlaneDescriptor& currentLevel,
                 MotionBlock& block);

// searchBlock for blocks taken one at a time from the shared counter (atomic
// fetch-and-add) until it reaches blockCount; several threads run it on one
// level at once.
void searchBlocks(const PlaneDescriptor& neighbourLevel, const PlaneDescriptor& currentLevel,
                  MotionBlock* blocks, int64_t blockCount, int64_t* blockCounter);

// Mean SAD of the blocks that have one (unsigned integer division);
// kNoMeasure when none has.
int64_t levelMeasure(const MotionBlock* blocks, int64_t blockCount);

// Predictions and candidates of the finer level's blocks from the result
// vectors of the coarser level (a bilinear mix doubled, and the four doubled
// coarse vectors around the block).
void propagateVectors(const MotionBlock* coarse, int64_t coarseBlocksX, int64_t coarseBlocksY,
                      MotionBlock* fine, int64_t fineBlocksX, int64_t fineBlocksY);

// The two rows (or columns) of coarser blocks whose vectors the prediction
// of fine block row (or column) r mixes: the one it lies in, and the one on
// the side of its half, both clamped to the coarse level's count (so they
// may coincide, and lie more than one apart from r / 2 when the fine level
// has more than twice the coarse level's rows).
struct CoarseBlockPair {
    int64_t own;
    int64_t beside;
};
CoarseBlockPair coarseBlocksAround(int64_t r, int64_t coarseCount);

// The prediction and candidates of the fine block in block row r, column c
// from the coarser level's result vectors of the rows and columns
// coarseBlocksAround names: one block of propagateVectors.
void propagateVectorsToBlock(const MotionBlock* coarse, int64_t coarseBlocksX,
                             int64_t coarseBlocksY, MotionBlock& block, int64_t r, int64_t c);

// Searches the levels fromLevel down to toLevel (fromLevel >= toLevel) of one
// neighbour: neighbourPyramid and currentPyramid are the levels of the two
// frames (same sizes), blockArrays[level] holds the level's blocks, with
// the predictions and candidates of fromLevel already in place (cleared for
// the coarsest level). Writes measures[level] for every searched level and
// propagates the vectors down to toLevel (into level toLevel - 1 when
// toLevel > 0, so that another search, e.g. on a GPU, can go on from there).
//
// Each level is searched by the calling thread plus cpuThreadCount /
// *runningWorkers extra threads when cpuThreadCount > 1 (runningWorkers: the
// neighbour jobs still running, read atomically; null counts as 1), fewer on
// levels too small to keep them busy; results do not depend on the thread
// count. When a participant throws (allocation failure or anything else),
// the others stop taking blocks, every thread is joined, and the first
// exception is thrown on the calling thread: the search is then incomplete
// and the level's measure unset.
void searchLevels(const PlaneDescriptor* neighbourPyramid, const PlaneDescriptor* currentPyramid,
                  MotionBlock* const* blockArrays, int64_t* measures, int64_t fromLevel,
                  int64_t toLevel, const int64_t* runningWorkers);

// searchLevels with each level searched by up to `participants` threads of
// pool at once, the calling thread among them (fewer on small levels); the
// same results. A participant's exception is thrown on the calling thread
// after every participant has finished.
void searchLevels(const PlaneDescriptor* neighbourPyramid, const PlaneDescriptor* currentPyramid,
                  MotionBlock* const* blockArrays, int64_t* measures, int64_t fromLevel,
                  int64_t toLevel, WorkerPool& pool, int64_t participants);

// One neighbour of a window whose levels are searched together with the
// other neighbours': its pyramid, its block array per level and its row of
// level measures.
struct NeighbourSearch {
    const PlaneDescriptor* neighbourPyramid;
    MotionBlock* const* blockArrays;
    int64_t* measures;
};

// One level of every neighbour of a window (all against currentPyramid) as
// one step of up to `participants` threads of pool, the calling thread among
// them (fewer, or the calling thread alone, on small levels). Every block
// of the level gets its position and, when level < fromLevel, its prediction
// and candidates from the level above as it is taken; at fromLevel the
// predictions must be in place (cleared for the coarsest level). Writes
// measures[level] of every neighbour. Searched from fromLevel down to 0 one
// level at a time, the results are those of searchLevels for each neighbour
// alone, on any thread count. A participant's exception is thrown on the
// calling thread after every participant has finished.
void searchWindowLevel(const NeighbourSearch* neighbours, int64_t count,
                       const PlaneDescriptor* currentPyramid, int64_t level, int64_t fromLevel,
                       WorkerPool& pool, int64_t participants);

// Block row `row` of `level` of one neighbour, against currentPyramid (of
// levelCount levels): every block of the row gets its position and its
// prediction and candidates (zero on the coarsest level, else from the
// coarser level's result vectors of the rows coarseBlocksAround(row, ...)
// names, which must be searched) and is searched. Searching every row of
// every level, coarse to fine, gives the results of searchLevels.
void searchWindowRow(const NeighbourSearch& neighbour, const PlaneDescriptor* currentPyramid,
                     int64_t levelCount, int64_t level, int64_t row);

// searchWindowRow for every row of the levels levelCount - 1 down to
// finestLevel, coarse to fine.
void searchWindowLevels(const NeighbourSearch& neighbour, const PlaneDescriptor* currentPyramid,
                        int64_t levelCount, int64_t finestLevel);

}  // namespace lumora
