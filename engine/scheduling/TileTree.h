#pragma once

#include <cstdint>

#include "engine/foundation/PXCriticalSection.h"

namespace lumora {

enum TileState : int32_t {
    tsPending = 0,
    tsTaken = 1,
    tsReserved = 2,  // kept for the CPU participants: GPU takes skip it
};

// One node of a tile tree: a core rectangle the stage writes and the padded
// rectangle (core plus margins, clipped to the frame) it reads. An inner node
// covers the cores of all its leaves, so a GPU caller can take it as a group.
struct TileNode {
    int64_t paddedX, paddedY, paddedWidth, paddedHeight;
    int64_t coreX, coreY, coreWidth, coreHeight;
    int64_t coreOffsetX, coreOffsetY;  // position of the core inside the padded rectangle
    TileNode* parent;                  // null for the root
    TileNode* firstChild;              // children are consecutive; null for a leaf
    int64_t childCount;                // 0, 1 or 2
    int32_t state;                     // TileState

    bool isLeaf() const { return childCount == 0; }
    int64_t paddedArea() const { return paddedWidth * paddedHeight; }

    // Sets this node and all its descendants to the state.
    void setSubtreeState(int32_t newState);
};

// The tile partition of a frame region as a binary tree whose last level holds
// tiles of about tileWidth x tileHeight core pixels. The same tree is the work
// queue of a pass: participants take nodes until none is left, and taking a
// node marks its ancestors (and, for a GPU group, its subtree) so that no core
// pixel is processed twice or forgotten.
class TileTree {
public:
    static constexpr int64_t kMaxLevels = 32;

    struct Level {
        TileNode* first;
        int64_t count;
    };

    TileTree() = default;
    virtual ~TileTree() = default;
    TileTree(const TileTree&) = delete;
    TileTree& operator=(const TileTree&) = delete;

    // The array that holds all nodes, levels one after another.
    virtual TileNode* nodeStorage() = 0;
    // How many nodes nodeStorage() can hold.
    virtual int64_t nodeCapacity() const = 0;

    // Rebuilds the tree for a region of the frame. The field flag is accepted
    // for the callers' sake and not used.
    virtual void configure(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth,
                           int64_t tileHeight, int64_t border, int64_t regionX, int64_t regionY,
                           int64_t regionWidth, int64_t regionHeight, bool isField);

    // Prepares the tree as the queue of one pass with gpuSlotCount GPU slots
    // and threadCount participants. Runs before the workers start, unlocked.
    void beginPass(int64_t gpuSlotCount, int64_t threadCount);

    // The next node for the caller: capacity 0 for a CPU caller (a leaf),
    // otherwise the largest padded area a GPU caller can process at once (a
    // group). Null when nothing is left for this caller.
    TileNode* takeTile(int64_t capacity);

    // Puts back a node whose GPU processing failed; its leaves become
    // available to CPU callers again.
    void returnTile(TileNode* node);

    int64_t frameWidth() const { return frameWidth_; }
    int64_t frameHeight() const { return frameHeight_; }
    int64_t border() const { return border_; }
    int64_t nodeCount() const { return nodeCount_; }
    int64_t levelCount() const { return levelCount_; }
    const Level& level(int64_t index) const { return levels_[index]; }
    const Level& leafLevel() const { return levels_[levelCount_ - 1]; }
    TileNode* root() { return levels_[0].first; }

private:
    void initNode(TileNode* node, int64_t x, int64_t y, int64_t width, int64_t height,
                  TileNode* parent) const;
    int64_t splitLevel(const Level& level, TileNode* out);
    TileNode* takeLargestGpuGroup(int64_t capacity);
    TileNode* takeNextGpuGroup(int64_t capacity);
    TileNode* takeNextLeaf();
    static void markTaken(TileNode* node, bool wholeSubtree);

    int64_t frameWidth_ = 0, frameHeight_ = 0;
    int64_t regionX_ = 0, regionY_ = 0, regionWidth_ = 0, regionHeight_ = 0;
    int64_t tileWidth_ = 0, tileHeight_ = 0;
    int64_t border_ = 0;
    int64_t nodeCount_ = 0;
    Level levels_[kMaxLevels] = {};
    int64_t levelCount_ = 0;
    PXCriticalSection lock_;
    int64_t gpuCursor_ = 0;  // storage index where GPU takes scan from
    uint8_t gpuFirstTakeDone_ = 0;
    int64_t cpuCursor_ = 0;  // leaf index where CPU takes scan from
};

// A tile tree whose node storage is sized by every configure for its region:
// four nodes per tile hold all levels of the split rule.
class DynamicTileTree : public TileTree {
public:
    DynamicTileTree() = default;
    ~DynamicTileTree() override;

    TileNode* nodeStorage() override { return storage_; }
    int64_t nodeCapacity() const override { return capacity_; }

    void configure(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight,
                   int64_t border, int64_t regionX, int64_t regionY, int64_t regionWidth,
                   int64_t regionHeight, bool isField) override;

private:
    void releaseStorage();

    TileNode* storage_ = nullptr;
    int64_t capacity_ = 0;
};

}  // namespace lumora
