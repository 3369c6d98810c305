#pragma once

#include <atomic>
#include <cstdint>

#include "engine/NoiseProfile.h"

namespace lumora {

class FilterEngine;
class GrowingMemoryStack;
class Image;

// What the block-wise analysis of a frame is for.
enum AnalysisMode : int32_t {
    amBlockFineTune = 0,  // fine-tune the level tables for a freshly built profile
    amFineTune = 1,       // the user's fine-tuning: stricter tests, more blocks per bin
    amAdaptive = 2,       // three measures of the frame's noise against the profile
};

// Side of the analysed blocks.
constexpr int64_t kAnalysisBlockSize = 32;
// A brightness bin takes no more blocks once its three lists hold this many.
constexpr int64_t kRatiosPerBin = 32;

struct AnalysisBlock {
    int64_t top;
    int64_t left;
    int64_t width;
    int64_t height;
};

// Noise ratios of the accepted blocks of one plane and brightness bin. The
// values array holds one slot per block of the frame, so it never overflows.
struct RatioList {
    std::atomic<int64_t> count{0};
    float* values = nullptr;
};

// What one block gives, decided from the block alone: its brightness bins
// (when it got that far) and whether its ratios are to be filed.
struct BlockOutcome {
    int32_t bins[kLevelPlanes];
    float ratios[kLevelPlanes];
    uint8_t binned;    // unclipped and loaded: bins are valid
    uint8_t accepted;  // uniform (and static): ratios are valid
};

// The shared state of one analysis call: the block queue, the outcome of
// every block and the ratio lists. The participants analyse blocks in any
// order; the outcomes are filed into the lists strictly in visiting order
// (by whichever participant finds the next ones ready), so that the result
// is that of one thread visiting the blocks one after the other, whatever
// the thread count and the scheduling. The arrays are the caller's
// (memory-stack scratch of the call).
struct BlockAnalysisState {
    AnalysisBlock* blocks = nullptr;  // in visiting order
    int64_t blockCount = 0;
    std::atomic<int64_t> nextBlock{0};
    BlockOutcome* outcomes = nullptr;       // one per block
    std::atomic<uint8_t>* ready = nullptr;  // one per block: its outcome is written
    std::atomic<int64_t> filed{0};          // blocks filed so far
    std::atomic<bool> filing{false};        // a participant is filing
    int64_t blockSize = kAnalysisBlockSize;
    RatioList lists[kLevelPlanes][kBrightnessBins];
};

// Analyses the RGB frame in 32 x 32 blocks on the calling thread plus
// cpuThreadCount - 1 threads of the engine's pool and collects, per plane and
// brightness bin, the ratio of the noise of the blocks that look like the
// profile's (uniform, unclipped and, with a second frame of the same size,
// static) to the profile's. The result is that of one thread visiting the
// blocks in order, whatever the thread count. Modes 0 and 1 then save the
// undo copy and fine-tune the level tables; mode 2 writes the three measures
// (when all three pointers are given; -1 for a plane without data) and
// changes nothing. stacks: 32 memory stacks, one per participant, or null
// for a local set. Modes 0 and 1 clear the engine's abort flag as they
// start; mode 2 runs inside a frame and keeps an abort already requested for
// it. The engine's profile must be built; false without doing anything when
// it is not, for an unknown mode, and when aborted (the profile then stays
// unchanged). A second frame of another size is not used.
bool analyzeFrameNoise(FilterEngine& engine, const Image& frame, int mode, const Image* secondFrame,
                       float* measure0, float* measure1, float* measure2,
                       GrowingMemoryStack* stacks);

// One participant: takes blocks, writes their outcomes and files those that
// are next in order, until no block is left (true) or the engine is aborted
// (false). A block whose bins are already full is only binned.
bool analyzeNoiseBlocks(FilterEngine& engine, const Image& frame, const Image* secondFrame,
                        int mode, BlockAnalysisState& state, GrowingMemoryStack& stack);

// 0 .. n - 1 in the fixed pseudo-random order of the analysis: the same n
// always gives the same order.
void shuffledIndices(uint64_t* values, uint64_t n);

// How well a block's statistics p match the profile's q within the
// tolerances t (0..1); a and b scale the level and the shape tolerances.
float uniformBlockScore(const PlaneStatistics& p, const PlaneStatistics& q,
                        const BlockStatistics& t, float a, float b);

// 1 when no peak of the block's statistics p exceeds the profile's q, else 0.
float quieterThanProfile(const PlaneStatistics& p, const PlaneStatistics& q);

// Files the median ratio of every bin with enough values (4 in mode 0,
// otherwise 8) as a measurement of one plane's table and scales the bins
// that had a level but got no median by the mean change of the others.
void applyBinMedians(const RatioList (&lists)[kBrightnessBins],
                     NoiseLevelEntry (&table)[kBrightnessBins], int mode);

}  // namespace lumora
