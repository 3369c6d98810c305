/*
 * Checks the bookkeeping of pinned host memory ranges: which copies a stored range covers, how the
 * table behaves when full, how ranges are removed, and how many bytes a pitched rectangle spans.
 * The addresses come from static arrays that are never read or written, as only address arithmetic
 * matters.
 */
#include "gpu/PinnedRangeTable.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(PinnedRangeTable, ServesOnlyCopiesWhollyInsideARange) {
    static uint8_t memory[4096];
    PinnedRangeTable table;
    ASSERT_TRUE(table.add({memory + 1024, 7, 1024}));
    struct Case {
        size_t offset;
        uint64_t bytes;
        bool served;
    };
    // The range covers offsets 1024 up to but not including 2048, so 1500 + 548 just fits. An
    // empty copy at 1024 is served but one at 2048 is not. In the last case start plus length
    // wraps round to just below the start, so comparing that sum with the end would wrongly accept
    // it.
    const Case cases[] = {
        {1024, 1024, true},  {1024, 0, true},     {1500, 548, true},    {2047, 1, true},
        {2047, 2, false},    {1500, 1000, false}, {1023, 1, false},     {2048, 0, false},
        {1024, 1025, false}, {0, 4096, false},    {1024, ~0ull, false},
    };
    for (const Case& c : cases) {
        PinnedRange found{};
        EXPECT_EQ(table.findCovering(memory + c.offset, c.bytes, &found), c.served)
            << c.offset << " + " << c.bytes;
        if (c.served) {
            EXPECT_EQ(found.handle, 7u);
        }
    }
}

TEST(PinnedRangeTable, FullTableRefusesAndRemovalNeedsTheStart) {
    static uint8_t memory[PinnedRangeTable::kCapacity + 1];
    PinnedRangeTable table;
    for (int i = 0; i < PinnedRangeTable::kCapacity; ++i) {
        ASSERT_TRUE(table.add({memory + i, uint64_t(i), 1}));
    }
    EXPECT_FALSE(table.add({memory + PinnedRangeTable::kCapacity, 9999, 1}));
    EXPECT_EQ(table.count(), PinnedRangeTable::kCapacity);
    PinnedRange removed{};
    // This address was refused above, so no range starts there.
    EXPECT_FALSE(table.removeStartingAt(memory + PinnedRangeTable::kCapacity, &removed));
    EXPECT_TRUE(table.removeStartingAt(memory + 5, &removed));
    EXPECT_EQ(removed.handle, 5u);
    EXPECT_EQ(table.count(), PinnedRangeTable::kCapacity - 1);
    EXPECT_EQ(table.takeAll().size(), size_t(PinnedRangeTable::kCapacity - 1));
    EXPECT_EQ(table.count(), 0);
}

TEST(PinnedRangeTable, RectangleSpanEndsAtTheLastRowsLastByte) {
    // Only the rows before the last count a full pitch: (2 - 1) * 16 + 3 = 19. An empty rectangle
    // spans 0 bytes, whatever its pitch.
    EXPECT_EQ(rectangleSpan(3, 2, 16), 19u);
    EXPECT_EQ(rectangleSpan(16, 1, 16), 16u);
    EXPECT_EQ(rectangleSpan(0, 5, 16), 0u);
    EXPECT_EQ(rectangleSpan(5, 0, 16), 0u);
}

}  // namespace
}  // namespace lumora
