#include "plugin/HostFrameLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora {
namespace {

TEST(HostFrameLayoutTest, MapsRowsToLinesAsReaderAndWriterShareThem) {
    struct Case {
        FrameStructure structure;
        bool swap;
        int32_t height;
        std::vector<int32_t> lines;
    };
    const Case cases[] = {
        {fsFrame, false, 4, {0, 1, 2, 3}},
        {fsFrame, true, 4, {1, 0, 3, 2}},
        {fsFrame, true, 5, {1, 0, 3, 2, 4}},
        {fsField2, false, 3, {0, 1, 2}},
        {fsFieldsStacked, false, 4, {0, 2, 1, 3}},
        {fsFieldsStacked, true, 4, {1, 3, 0, 2}},
        {fsFieldsStacked, false, 5, {0, 2, 1, 3, 4}},
        {fsFieldsStacked, true, 5, {1, 3, 0, 2, 4}},
        {fsFieldsStacked, true, 1, {0}},
        {fsFieldsStacked, false, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostLinesOfRows(c.structure, c.swap, c.height), c.lines)
            << "structure " << c.structure << " swap " << c.swap << " height " << c.height;
    }
}

// Every line is used exactly once, and stacked fields split where the
// engine splits them: one field parity in each half of 2 x (height / 2) rows.
TEST(HostFrameLayoutTest, UsesEveryLineOnceAndKeepsFieldsApart) {
    for (FrameStructure structure : {fsFrame, fsField1, fsFieldsStacked}) {
        for (bool swap : {false, true}) {
            for (int32_t height = 0; height < 12; ++height) {
                const std::vector<int32_t> lines = hostLinesOfRows(structure, swap, height);
                std::vector<int> uses(size_t(height), 0);
                for (int32_t line : lines) {
                    ASSERT_GE(line, 0);
                    ASSERT_LT(line, height);
                    ++uses[size_t(line)];
                }
                EXPECT_EQ(uses, std::vector<int>(size_t(height), 1));
                if (structure != fsFieldsStacked) continue;
                const int32_t half = height / 2;
                for (int32_t row = 0; row < 2 * half; ++row) {
                    const int32_t firstFieldParity = swap ? 1 : 0;
                    const int32_t parity = row < half ? firstFieldParity : 1 - firstFieldParity;
                    EXPECT_EQ(lines[size_t(row)] % 2, parity) << "height " << height;
                }
            }
        }
    }
}

TEST(HostFrameLayoutTest, ReadsStructureAndSwapFromTheFieldAttributes) {
    EXPECT_EQ(frameStructureForFieldType(4, false), fsField1);
    EXPECT_EQ(frameStructureForFieldType(6, true), fsField1);
    EXPECT_EQ(frameStructureForFieldType(5, true), fsField2);
    EXPECT_EQ(frameStructureForFieldType(7, false), fsField2);
    EXPECT_EQ(frameStructureForFieldType(1, true), fsFieldsStacked);
    EXPECT_EQ(frameStructureForFieldType(2, false), fsFrame);
    EXPECT_TRUE(isLineSwapFieldType(1, 0));
    EXPECT_TRUE(isLineSwapFieldType(2, 3));
    EXPECT_TRUE(isLineSwapFieldType(3, 3));
    EXPECT_FALSE(isLineSwapFieldType(2, 1));
    EXPECT_FALSE(isLineSwapFieldType(4, 3));
    EXPECT_TRUE(swapsLines(true, 2));
    EXPECT_FALSE(swapsLines(true, 1));
}

}  // namespace
}  // namespace lumora
