#include "engine/scheduling/TileTree.h"

#include <mutex>
#include <stdexcept>

#include "engine/foundation/Malloc.h"
#include "engine/scheduling/GpuWorkCounters.h"

namespace lumora {

namespace {

// Cores narrower than this get a wider margin on that axis: the multiscale
// filter needs the context.
constexpr int64_t kNarrowCore = 40;

struct Margins {
    int64_t before;  // left or top
    int64_t after;   // right or bottom
};

// Margins along one axis for a core at position p of length n in a frame of
// length frameLength, clipped so the padded rectangle stays in the frame.
Margins axisMargins(int64_t p, int64_t n, int64_t frameLength, int64_t border) {
    const int64_t m = n < kNarrowCore ? kNarrowCore : border;
    return {p - m >= 0 ? m : p, p + n + m <= frameLength ? m : frameLength - p - n};
}

// Where a split of a core of length n falls: a whole number of tiles, about
// half of the core, so that remainders end up at the right or bottom edge.
int64_t splitPoint(int64_t n, int64_t tile) {
    return (n / 2 + tile - 1) / tile * tile;
}

int64_t ceilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

void TileNode::setSubtreeState(int32_t newState) {
    state = newState;
    for (int64_t i = 0; i < childCount; ++i) firstChild[i].setSubtreeState(newState);
}

void TileTree::configure(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth,
                         int64_t tileHeight, int64_t border, int64_t regionX, int64_t regionY,
                         int64_t regionWidth, int64_t regionHeight, bool /*isField*/) {
    frameWidth_ = frameWidth;
    frameHeight_ = frameHeight;
    tileWidth_ = tileWidth;
    tileHeight_ = tileHeight;
    border_ = border;
    regionX_ = regionX;
    regionY_ = regionY;
    regionWidth_ = regionWidth;
    regionHeight_ = regionHeight;
    nodeCount_ = 0;
    levelCount_ = 0;
    gpuCursor_ = 0;
    cpuCursor_ = 0;
    gpuFirstTakeDone_ = 0;

    TileNode* storage = nodeStorage();
    if (storage == nullptr || nodeCapacity() < 1) throw std::length_error("tile tree storage");
    initNode(storage, regionX, regionY, regionWidth, regionHeight, nullptr);
    levels_[0] = {storage, 1};
    nodeCount_ = 1;
    levelCount_ = 1;
    while (levelCount_ < kMaxLevels) {
        TileNode* next = storage + nodeCount_;
        const int64_t made = splitLevel(levels_[levelCount_ - 1], next);
        if (made == 0) break;
        levels_[levelCount_++] = {next, made};
        nodeCount_ += made;
    }
}

void TileTree::initNode(TileNode* node, int64_t x, int64_t y, int64_t width, int64_t height,
                        TileNode* parent) const {
    const Margins h = axisMargins(x, width, frameWidth_, border_);
    const Margins v = axisMargins(y, height, frameHeight_, border_);
    node->paddedX = x - h.before;
    node->paddedY = y - v.before;
    node->paddedWidth = width + h.before + h.after;
    node->paddedHeight = height + v.before + v.after;
    node->coreX = x;
    node->coreY = y;
    node->coreWidth = width;
    node->coreHeight = height;
    node->coreOffsetX = h.before;
    node->coreOffsetY = v.before;
    node->parent = parent;
    node->firstChild = nullptr;
    node->childCount = 0;
    node->state = tsPending;
}

// Splits every node of the level into the next level at out. Only the
// level's first node decides whether there is a next level at all.
int64_t TileTree::splitLevel(const Level& level, TileNode* out) {
    if (level.count == 0) return 0;
    const TileNode& first = level.first[0];
    if (first.coreWidth <= tileWidth_ && first.coreHeight <= tileHeight_) return 0;

    int64_t needed = 0;
    for (int64_t i = 0; i < level.count; ++i) {
        const TileNode& n = level.first[i];
        needed += (n.coreWidth > tileWidth_ || n.coreHeight > tileHeight_) ? 2 : 1;
    }
    // Four nodes per tile always suffice; this only guards the storage.
    if (nodeCount_ + needed > nodeCapacity()) throw std::length_error("tile tree storage");

    TileNode* child = out;
    for (int64_t i = 0; i < level.count; ++i) {
        TileNode* node = &level.first[i];
        const int64_t x = node->coreX, y = node->coreY;
        const int64_t w = node->coreWidth, h = node->coreHeight;
        node->firstChild = child;
        if (w > tileWidth_ && h < w) {
            const int64_t s = splitPoint(w, tileWidth_);
            initNode(child++, x, y, s, h, node);
            initNode(child++, x + s, y, w - s, h, node);
            node->childCount = 2;
        } else if (h > tileHeight_) {
            const int64_t s = splitPoint(h, tileHeight_);
            initNode(child++, x, y, w, s, node);
            initNode(child++, x, y + s, w, h - s, node);
            node->childCount = 2;
        } else {
            initNode(child++, x, y, w, h, node);
            node->childCount = 1;
        }
    }
    return child - out;
}

void TileTree::beginPass(int64_t gpuSlotCount, int64_t threadCount) {
    if (levelCount_ == 0) return;  // never configured: nothing to take
    TileNode* storage = nodeStorage();
    for (int64_t i = 0; i < nodeCount_; ++i) storage[i].state = tsPending;
    gpuFirstTakeDone_ = 0;

    // GPU takes start at the first level wide enough to give every slot a
    // group; failing that, at the leaves.
    gpuCursor_ = leafLevel().first - storage;
    for (int64_t level = 0; level + 1 < levelCount_; ++level) {
        if (levels_[level].count >= gpuSlotCount) {
            gpuCursor_ = levels_[level].first - storage;
            break;
        }
    }

    // With CPU participants, one chain stays out of every GPU group so that
    // the CPU threads always have work.
    if (threadCount > gpuSlotCount) {
        for (TileNode* node = leafLevel().first; node != nullptr; node = node->parent) {
            node->state = tsReserved;
        }
    }
    cpuCursor_ = 0;
}

TileNode* TileTree::takeTile(int64_t capacity) {
    std::lock_guard<PXCriticalSection> guard(lock_);
    if (capacity <= 0) return takeNextLeaf();
    TileNode* group =
        gpuFirstTakeDone_ == 0 ? takeLargestGpuGroup(capacity) : takeNextGpuGroup(capacity);
    if (group != nullptr) countGpuGroupTaken();
    return group;
}

TileNode* TileTree::takeLargestGpuGroup(int64_t capacity) {
    gpuFirstTakeDone_ = 1;
    TileNode* storage = nodeStorage();
    TileNode* best = nullptr;
    for (int64_t i = gpuCursor_; i < nodeCount_; ++i) {
        TileNode* node = &storage[i];
        if (node->state != tsPending || node->paddedArea() > capacity) continue;
        if (best == nullptr || node->paddedArea() > best->paddedArea()) best = node;
    }
    if (best != nullptr) markTaken(best, true);
    return best;
}

TileNode* TileTree::takeNextGpuGroup(int64_t capacity) {
    TileNode* storage = nodeStorage();
    while (gpuCursor_ < nodeCount_) {
        TileNode* node = &storage[gpuCursor_++];
        if (node->state == tsPending && node->paddedArea() <= capacity) {
            markTaken(node, true);
            return node;
        }
    }
    return nullptr;
}

TileNode* TileTree::takeNextLeaf() {
    if (levelCount_ == 0) return nullptr;
    const Level& leaves = leafLevel();
    while (cpuCursor_ < leaves.count) {
        TileNode* leaf = &leaves.first[cpuCursor_++];
        if (leaf->state != tsTaken) {
            markTaken(leaf, false);
            return leaf;
        }
    }
    return nullptr;
}

void TileTree::markTaken(TileNode* node, bool wholeSubtree) {
    if (wholeSubtree) {
        node->setSubtreeState(tsTaken);
    } else {
        node->state = tsTaken;
    }
    for (TileNode* up = node->parent; up != nullptr; up = up->parent) up->state = tsTaken;
}

void TileTree::returnTile(TileNode* node) {
    std::lock_guard<PXCriticalSection> guard(lock_);
    node->setSubtreeState(tsPending);
    countGpuGroupReturned();
    gpuCursor_ = 0;
    cpuCursor_ = 0;
}

DynamicTileTree::~DynamicTileTree() {
    releaseStorage();
}

void DynamicTileTree::configure(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth,
                                int64_t tileHeight, int64_t border, int64_t regionX,
                                int64_t regionY, int64_t regionWidth, int64_t regionHeight,
                                bool isField) {
    const int64_t tiles = ceilDiv(regionWidth, tileWidth) * ceilDiv(regionHeight, tileHeight);
    const int64_t capacity = (tiles > 0 ? tiles : 1) * 4;
    // Allocated before the old storage goes, so that a failure leaves the
    // previous tree intact.
    auto* fresh = static_cast<TileNode*>(Malloc(capacity * int64_t(sizeof(TileNode)), 0));
    releaseStorage();
    storage_ = fresh;
    capacity_ = capacity;
    TileTree::configure(frameWidth, frameHeight, tileWidth, tileHeight, border, regionX, regionY,
                        regionWidth, regionHeight, isField);
}

void DynamicTileTree::releaseStorage() {
    if (storage_ != nullptr) Free(storage_);
    storage_ = nullptr;
    capacity_ = 0;
}

}  // namespace lumora
