/*
 * Checks the order in which combinations of CPU threads and GPU devices are tried, and that the
 * predicted number of trials matches the walk. The tests start from firstCombination and step one
 * ProcessingResources with advanceCombination, so that object carries the whole position. The
 * loops are bounded by combinationCount, which ties the two together: a wrong count shows up as a
 * missing or repeated trial.
 */
#include "ui/preferences/CombinationOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

TEST(CombinationOrderTest, CountsTrials) {
    struct Case {
        uint64_t cores;
        int devices;
        uint64_t trials;
    };
    // With C cores, a set of s devices is tried only if s <= C, once GPU-only and C - s + 1 times
    // with CPU threads. For 3 cores and 3 devices: 3 CPU-only, 3 x (1 + 3) for single devices, 3 x
    // (1 + 2) for pairs, 1 + 1 for all three, 26 in all.
    for (const Case& c : {Case{3, 0, 3}, Case{2, 2, 10}, Case{1, 2, 5}, Case{3, 3, 26},
                          Case{1, 1, 3}, Case{32, 16, 32 + 1703902}}) {
        EXPECT_EQ(combinationCount(c.cores, c.devices), c.trials)
            << c.cores << " cores, " << c.devices << " devices";
    }
}

// "kind threads {devices}" of every trial, walking as many steps as the count says.
std::vector<std::string> walk(uint64_t cores, int devices) {
    PerformanceSettings base;
    base.deviceCount = uint8_t(devices);
    base.memoryPercent[1] = 40;
    ProcessingResources r = firstCombination(base);
    std::vector<std::string> trials;
    for (uint64_t k = 0; k < combinationCount(cores, devices); ++k) {
        std::string text = std::to_string(r.kind) + " " + std::to_string(r.cpuThreads) + " {";
        int enabled = 0;
        for (int d = 0; d < devices; ++d) {
            if (r.performance.deviceEnabled[d] == 0) continue;
            text += (enabled++ != 0 ? "," : "") + std::to_string(d);
        }
        EXPECT_EQ(r.performance.enabledDeviceCount, enabled);
        EXPECT_EQ(r.performance.gpuOnly, r.kind == ckGpuOnly ? 1 : 0);
        EXPECT_EQ(r.performance.memoryPercent[1], 40u);
        trials.push_back(text + "}");
        advanceCombination(r, cores);
    }
    return trials;
}

// Device sets follow a binary counter with device 0 as the lowest bit, so {0,1} (3) comes before
// {2} (4). In the last group the threads start at the size of the set, which leaves {0,1} only its
// 2-thread trial.
TEST(CombinationOrderTest, WalksCpuThenGpuOnlyThenBothInCounterOrder) {
    EXPECT_EQ(walk(2, 3), (std::vector<std::string>{
                              "0 1 {}", "0 2 {}",                            // CPU only
                              "1 2 {0}", "1 2 {1}", "1 2 {0,1}", "1 2 {2}",  // GPU only
                              "1 2 {0,2}", "1 2 {1,2}",                      // ({0,1,2} > C)
                              "2 1 {0}", "2 2 {0}", "2 1 {1}", "2 2 {1}",    // CPU and GPU
                              "2 2 {0,1}", "2 1 {2}", "2 2 {2}", "2 2 {0,2}", "2 2 {1,2}"}));
    EXPECT_EQ(combinationCount(2, 3), 17u);
}

TEST(CombinationOrderTest, OneCoreSkipsSubsetsOfTwoDevices) {
    EXPECT_EQ(walk(1, 2),
              (std::vector<std::string>{"0 1 {}", "1 1 {0}", "1 1 {1}", "2 1 {0}", "2 1 {1}"}));
}

TEST(CombinationOrderTest, TheLastCombinationStays) {
    for (int devices : {0, 2}) {
        PerformanceSettings base;
        base.deviceCount = uint8_t(devices);
        ProcessingResources r = firstCombination(base);
        // Starts at 1 because r already holds the first trial: with 2 devices, 9 steps reach the
        // tenth and last.
        for (uint64_t k = 1; k < combinationCount(2, devices); ++k) advanceCombination(r, 2);
        const ProcessingResources last = r;
        advanceCombination(r, 2);
        EXPECT_EQ(r.kind, last.kind);
        EXPECT_EQ(r.cpuThreads, last.cpuThreads);
        EXPECT_TRUE(r.performance == last.performance);
    }
}

}  // namespace
}  // namespace lumora
