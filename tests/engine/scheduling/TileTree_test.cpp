#include "engine/scheduling/TileTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace lumora {
namespace {

constexpr int64_t kTile = 96;

struct Size {
    int64_t width, height;
};

void configureFrame(DynamicTileTree& tree, int64_t width, int64_t height, int64_t border) {
    tree.configure(width, height, kTile, kTile, border, 0, 0, width, height, false);
}

std::vector<const TileNode*> leavesOf(const TileTree& tree) {
    const TileTree::Level& leaves = tree.leafLevel();
    std::vector<const TileNode*> out;
    for (int64_t i = 0; i < leaves.count; ++i) out.push_back(&leaves.first[i]);
    return out;
}

void collectLeaves(const TileNode* node, std::vector<const TileNode*>& out) {
    if (node->isLeaf()) {
        out.push_back(node);
        return;
    }
    for (int64_t i = 0; i < node->childCount; ++i) collectLeaves(&node->firstChild[i], out);
}

bool isAncestorOrSelf(const TileNode* node, const TileNode* of) {
    for (const TileNode* up = of; up != nullptr; up = up->parent) {
        if (up == node) return true;
    }
    return false;
}

bool overlaps(const TileNode& a, const TileNode& b) {
    return a.coreX < b.coreX + b.coreWidth && b.coreX < a.coreX + a.coreWidth &&
           a.coreY < b.coreY + b.coreHeight && b.coreY < a.coreY + a.coreHeight;
}

// The leaves' cores cover the frame exactly once: they lie in the frame, do
// not overlap and add up to its area. Every padded rectangle holds its core at
// its offset, stays in the frame and within the bound the stages size their
// buffers on. Returns the first fault found, empty when there is none (plain
// checks: the size loops run this hundreds of thousands of times).
std::string coverFault(const TileTree& tree, int64_t width, int64_t height, int64_t border) {
    const std::vector<const TileNode*> leaves = leavesOf(tree);
    const int64_t bound = kTile + 2 * border;
    int64_t area = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const TileNode& n = *leaves[i];
        if (n.coreWidth <= 0 || n.coreHeight <= 0) return "empty core";
        if (n.paddedX < 0 || n.paddedY < 0 || n.paddedX + n.paddedWidth > width ||
            n.paddedY + n.paddedHeight > height) {
            return "padded rectangle leaves the frame";
        }
        if (n.paddedX + n.coreOffsetX != n.coreX || n.paddedY + n.coreOffsetY != n.coreY ||
            n.coreX + n.coreWidth > n.paddedX + n.paddedWidth ||
            n.coreY + n.coreHeight > n.paddedY + n.paddedHeight) {
            return "core outside its padded rectangle";
        }
        if (n.paddedWidth > bound || n.paddedHeight > bound) return "padded rectangle too large";
        area += n.coreWidth * n.coreHeight;
        for (size_t j = 0; j < i; ++j) {
            if (overlaps(n, *leaves[j])) return "cores overlap";
        }
    }
    return area == width * height ? "" : "cores do not add up to the frame";
}

TEST(TileTreeTest, WorkedExamplesSplitAsTheRuleSays) {
    struct Case {
        Size frame;
        int64_t levels, nodes;
        std::vector<Size> leafCores;
    };
    const Case cases[] = {
        {{96, 96}, 1, 1, {{96, 96}}},
        {{288, 96}, 3, 6, {{96, 96}, {96, 96}, {96, 96}}},
        {{96, 193}, 2, 3, {{96, 96}, {96, 97}}},
        {{200, 100}, 4, 13, {{96, 96}, {96, 4}, {96, 96}, {96, 4}, {8, 96}, {8, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width << " x " << c.frame.height);
        DynamicTileTree tree;
        configureFrame(tree, c.frame.width, c.frame.height, 16);
        EXPECT_EQ(tree.levelCount(), c.levels);
        EXPECT_EQ(tree.nodeCount(), c.nodes);
        const std::vector<const TileNode*> leaves = leavesOf(tree);
        ASSERT_EQ(leaves.size(), c.leafCores.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
            EXPECT_EQ(leaves[i]->coreWidth, c.leafCores[i].width) << i;
            EXPECT_EQ(leaves[i]->coreHeight, c.leafCores[i].height) << i;
        }
    }
}

TEST(TileTreeTest, MarginsAreClippedToTheFrameAndWidenedForNarrowCores) {
    DynamicTileTree tree;
    configureFrame(tree, 200, 100, 16);
    const std::vector<const TileNode*> leaves = leavesOf(tree);
    // The 8-pixel-wide column at the right edge: 40 pixels of context on its
    // left, none on its right where the frame ends.
    for (const TileNode* narrow : {leaves[4], leaves[5]}) {
        EXPECT_EQ(narrow->coreX, 192);
        EXPECT_EQ(narrow->coreOffsetX, 40);
        EXPECT_EQ(narrow->paddedX, 152);
        EXPECT_EQ(narrow->paddedWidth, 48);
    }
    // The 4-row strip at the bottom: 40 rows above it.
    EXPECT_EQ(leaves[5]->coreOffsetY, 40);
    EXPECT_EQ(leaves[5]->paddedHeight, 44);
    // Full tiles: the border where the frame has room for it, clipped where not.
    EXPECT_EQ(leaves[0]->paddedX, 0);
    EXPECT_EQ(leaves[0]->paddedWidth, 96 + 16);
    EXPECT_EQ(leaves[2]->paddedX, 96 - 16);
    EXPECT_EQ(leaves[2]->paddedWidth, 16 + 96 + 8);
}

// Every length 40..400 on one axis against the lengths where the split rule
// changes on the other: around one, two and three tiles, the narrow 40-pixel
// margins and remainders of a few pixels.
TEST(TileTreeTest, LeafCoresCoverEveryPixelExactlyOnceForFrameSizes40To400) {
    const int64_t edges[] = {40, 41, 95, 96, 97, 103, 135, 191, 192, 193, 200, 288, 389, 400};
    DynamicTileTree tree;  // reconfigured for every size, as the frame driver does
    for (int64_t border : {16, 32}) {
        for (int64_t length = 40; length <= 400; ++length) {
            for (int64_t edge : edges) {
                for (const Size& size : {Size{length, edge}, Size{edge, length}}) {
                    configureFrame(tree, size.width, size.height, border);
                    ASSERT_EQ(coverFault(tree, size.width, size.height, border), "")
                        << size.width << " x " << size.height << ", border " << border;
                }
            }
        }
    }
}

TEST(TileTreeTest, LeafCoresCoverLargeFramesExactlyOnce) {
    const Size sizes[] = {{1920, 1080}, {1921, 1081}, {3840, 2160}, {4096, 97}, {97, 4096}};
    for (const Size& size : sizes) {
        for (int64_t border : {8, 16, 32}) {
            DynamicTileTree tree;
            configureFrame(tree, size.width, size.height, border);
            EXPECT_EQ(coverFault(tree, size.width, size.height, border), "")
                << size.width << " x " << size.height << ", border " << border;
        }
    }
    // Pixel by pixel for the common HD frame.
    DynamicTileTree tree;
    configureFrame(tree, 1920, 1080, 16);
    std::vector<uint8_t> hits(1920 * 1080, 0);
    for (const TileNode* leaf : leavesOf(tree)) {
        for (int64_t y = leaf->coreY; y < leaf->coreY + leaf->coreHeight; ++y) {
            for (int64_t x = leaf->coreX; x < leaf->coreX + leaf->coreWidth; ++x) {
                ++hits[y * 1920 + x];
            }
        }
    }
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1920 * 1080);
}

TEST(TileTreeTest, CpuTakesHandOutEveryLeafOnceThenNull) {
    DynamicTileTree single;
    configureFrame(single, 96, 96, 16);
    single.beginPass(0, 1);
    EXPECT_EQ(single.takeTile(0), single.root());
    EXPECT_EQ(single.takeTile(0), nullptr);

    DynamicTileTree tree;
    configureFrame(tree, 1920, 1080, 16);
    for (int pass = 0; pass < 2; ++pass) {  // a second pass reuses the tree
        tree.beginPass(0, 4);
        std::vector<const TileNode*> taken;
        while (const TileNode* leaf = tree.takeTile(0)) taken.push_back(leaf);
        EXPECT_EQ(taken, leavesOf(tree));
    }
}

TEST(TileTreeTest, FirstGpuTakeIsTheLargestFittingGroupOutsideTheCpuChain) {
    DynamicTileTree tree;
    configureFrame(tree, 1920, 1080, 16);
    tree.beginPass(1, 2);
    const int64_t capacity = 600 * 600;
    TileNode* group = tree.takeTile(capacity);
    ASSERT_NE(group, nullptr);
    const TileNode* firstLeaf = tree.leafLevel().first;
    EXPECT_FALSE(isAncestorOrSelf(group, firstLeaf));
    EXPECT_LE(group->paddedArea(), capacity);
    EXPECT_FALSE(group->isLeaf());
    // Nothing else that fits is larger (the reserved chain aside).
    for (int64_t i = 0; i < tree.nodeCount(); ++i) {
        const TileNode& node = tree.nodeStorage()[i];
        if (node.paddedArea() > capacity || isAncestorOrSelf(&node, firstLeaf)) continue;
        EXPECT_LE(node.paddedArea(), group->paddedArea());
    }
    EXPECT_EQ(tree.takeTile(0), firstLeaf);
}

TEST(TileTreeTest, ReturnedGroupGoesToTheCpuAndNeverBackToAGpuAncestor) {
    DynamicTileTree tree;
    configureFrame(tree, 1920, 1080, 16);
    for (bool gpuGoesOn : {false, true}) {
        tree.beginPass(1, 2);
        TileNode* group = tree.takeTile(400 * 400);
        ASSERT_NE(group, nullptr);
        tree.returnTile(group);

        // Further GPU takes never take a group around the returned one (they
        // may take the group itself again).
        std::vector<const TileNode*> covered;
        while (TileNode* node = gpuGoesOn ? tree.takeTile(400 * 400) : nullptr) {
            EXPECT_FALSE(node != group && isAncestorOrSelf(node, group));
            collectLeaves(node, covered);
        }
        while (const TileNode* leaf = tree.takeTile(0)) covered.push_back(leaf);
        // Every leaf exactly once: the returned leaves count as not done.
        std::sort(covered.begin(), covered.end());
        std::vector<const TileNode*> all = leavesOf(tree);
        EXPECT_EQ(covered, all);
    }
}

TEST(TileTreeTest, GpuCallerTooSmallForEveryTileGetsNullAndCpuDoesAll) {
    DynamicTileTree tree;
    configureFrame(tree, 1920, 1080, 16);
    tree.beginPass(1, 2);
    EXPECT_EQ(tree.takeTile(10), nullptr);
    EXPECT_EQ(tree.takeTile(10), nullptr);
    int64_t leaves = 0;
    while (tree.takeTile(0) != nullptr) ++leaves;
    EXPECT_EQ(leaves, tree.leafLevel().count);
}

// CPU and GPU callers on several threads at once: every core pixel is taken
// by exactly one of them.
TEST(TileTreeTest, ConcurrentTakesCoverEveryPixelOnce) {
    constexpr int64_t kWidth = 1920, kHeight = 1080;
    const int64_t capacities[] = {0, 0, 0, 300 * 300, 0, 500 * 500, 0, 0};
    DynamicTileTree tree;
    configureFrame(tree, kWidth, kHeight, 16);
    for (int round = 0; round < 5; ++round) {
        tree.beginPass(2, 8);
        std::vector<std::atomic<uint8_t>> hits(kWidth * kHeight);
        std::vector<std::thread> threads;
        for (int64_t capacity : capacities) {
            threads.emplace_back([&tree, &hits, capacity] {
                while (TileNode* node = tree.takeTile(capacity)) {
                    for (int64_t y = node->coreY; y < node->coreY + node->coreHeight; ++y) {
                        for (int64_t x = node->coreX; x < node->coreX + node->coreWidth; ++x) {
                            hits[y * kWidth + x].fetch_add(1, std::memory_order_relaxed);
                        }
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        int64_t once = 0;
        for (const std::atomic<uint8_t>& h : hits) once += h.load() == 1 ? 1 : 0;
        ASSERT_EQ(once, kWidth * kHeight) << "round " << round;
    }
}

}  // namespace
}  // namespace lumora
