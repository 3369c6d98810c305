#include "gpu/GpuAllocationTable.h"

#include <gtest/gtest.h>

#include "GpuTestSupport.h"

namespace lumora {
namespace {

class GpuAllocationTableTest : public ::testing::Test {
protected:
    void SetUp() override { resetGpuAllocationTable(); }
    void TearDown() override { resetGpuAllocationTable(); }

    static void expectRecord(int index, uint64_t address, uint64_t key, int64_t size) {
        const GpuAllocationRecord r = gpuAllocationRecord(3, index);
        EXPECT_EQ(r.address, address) << index;
        EXPECT_EQ(r.contextKey, key) << index;
        EXPECT_EQ(r.size, size) << index;
    }
};

TEST_F(GpuAllocationTableTest, ReleasesLeaveHolesOrEndTheList) {
    UpdateMallocGPUStats(3, 0xC1, 0x1000, 100);
    UpdateMallocGPUStats(3, 0xC1, 0x2000, 200);
    UpdateMallocGPUStats(3, 0xC2, 0x1000, 300);  // same address, other context
    expectRecord(3, 0, ~uint64_t(0), -1);

    UpdateMallocGPUStats(3, 0xC1, 0x1000, 0);  // a hole: later records are used
    expectRecord(0, 0, ~uint64_t(0), 0);
    UpdateMallocGPUStats(3, 0xC2, 0x1000, -5);  // the last used record ends the list
    expectRecord(2, 0, ~uint64_t(0), -1);
    expectRecord(1, 0x2000, 0xC1, 200);

    UpdateMallocGPUStats(3, 0xC3, 0x3000, 50);  // the hole is taken first
    expectRecord(0, 0x3000, 0xC3, 50);
}

TEST_F(GpuAllocationTableTest, UnknownReleaseLogsOnceAndChangesNothing) {
    UpdateMallocGPUStats(3, 0xC1, 0x1000, 100);
    CapturedErrorLog log;
    UpdateMallocGPUStats(3, 0xC9, 0x1000, 0);
    const std::string text = log.text();
    const std::string line =
        "Line: 291, Function: UpdateMallocGPUStats, Error: UpdateMallocGPUStats Error!\n";
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
    expectRecord(0, 0x1000, 0xC1, 100);
    expectRecord(1, 0, ~uint64_t(0), -1);
}

TEST_F(GpuAllocationTableTest, FullListRecordsNothingMoreAndFarDevicesAreIgnored) {
    for (int i = 0; i < kGpuAllocationRecords; ++i) UpdateMallocGPUStats(3, 1, 0x10 + i, 1);
    UpdateMallocGPUStats(3, 1, 0x99999, 1);
    expectRecord(kGpuAllocationRecords - 1, 0x10 + kGpuAllocationRecords - 1, 1, 1);
    CapturedErrorLog log;
    UpdateMallocGPUStats(3, 1, 0x99999, 0);  // searched all 1024 records
    EXPECT_NE(log.text().find("UpdateMallocGPUStats Error!"), std::string::npos);
    UpdateMallocGPUStats(3, 1, 0x10 + kGpuAllocationRecords - 1, 0);  // the last record
    expectRecord(kGpuAllocationRecords - 1, 0, ~uint64_t(0), -1);

    UpdateMallocGPUStats(16, 1, 0x10, 1);  // beyond the table: not kept, no crash
    UpdateMallocGPUStats(0x80 | 16, 1, 0x10, 0);
}

}  // namespace
}  // namespace lumora
