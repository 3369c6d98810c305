#include "engine/foundation/ProcessorDetection.h"

#include <gtest/gtest.h>

#include "platform/ProcessorTopology.h"

namespace lumora {
namespace {

TEST(ProcessorDetectionTest, UsesPhysicalCoresClampedForThreads) {
    struct Case {
        ProcessorCounts machine;
        int64_t cores;
        int64_t threads;
    };
    const Case cases[] = {
        {{64, 64}, 64, 32},  {{8, 4}, 4, 4},
        {{128, 64}, 64, 32}, {{6, 0}, 6, 6},  // topology unknown: logical processors
        {{1, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        setProcessorCountsOverride(&c.machine);
        detectProcessorCores();
        EXPECT_EQ(processorCoreCount, c.cores) << c.machine.logicalProcessors;
        EXPECT_EQ(cpuThreadCount, c.threads) << c.machine.logicalProcessors;
    }
    setProcessorCountsOverride(nullptr);
    detectProcessorCores();
    EXPECT_GE(processorCoreCount, 1);
    EXPECT_GE(cpuThreadCount, 1);
    EXPECT_LE(cpuThreadCount, 32);
    cpuThreadCount = processorCoreCount = 1;
}

}  // namespace
}  // namespace lumora
