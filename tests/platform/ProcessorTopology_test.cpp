/*
 * Checks the count of physical cores against made-up processor folders, and the override that
 * replaces the machine's own counts. The fixture creates a fresh temporary folder for each test
 * and removes it afterwards, so the core counts don't depend on the machine running the tests.
 */
#include "platform/ProcessorTopology.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

struct Cpu {
    int package;
    int core;
};

class ProcessorTopologyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path parent = lumora::testing_support::testTempRoot();
        fs::create_directories(parent);
        std::string pattern = (parent / "topologyXXXXXX").string();
        // `mkdtemp` replaces the X's in place, so `pattern` holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // The position in the list becomes the processor number: the first entry is written under
    // cpu0.
    void writeCpus(const std::vector<Cpu>& cpus) {
        for (size_t i = 0; i < cpus.size(); ++i) {
            const fs::path topology = root_ / ("cpu" + std::to_string(i)) / "topology";
            fs::create_directories(topology);
            std::ofstream(topology / "physical_package_id") << cpus[i].package << "\n";
            std::ofstream(topology / "core_id") << cpus[i].core << "\n";
        }
    }

    fs::path root_;
};

TEST_F(ProcessorTopologyTest, CountsDistinctPackageAndCorePairs) {
    // Two packages with the same core ids, two hardware threads per core.
    writeCpus({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}});
    // Eight processors share the pairs 0/0, 0/1, 1/0 and 1/1, hence 4. Core ids alone would give
    // 2.
    EXPECT_EQ(countPhysicalCores(root_.string()), 4);
}

TEST_F(ProcessorTopologyTest, IgnoresOtherFoldersAndCpusWithoutTopology) {
    writeCpus({{0, 0}, {0, 1}});
    fs::create_directories(root_ / "cpufreq");
    fs::create_directories(root_ / "cpuidle");
    // A core id in a folder whose name merely starts with "cpu" must not add a third core.
    std::ofstream(root_ / "cpufreq" / "core_id") << "7\n";
    fs::create_directories(root_ / "cpu9");  // offline: no topology folder
    EXPECT_EQ(countPhysicalCores(root_.string()), 2);
}

TEST_F(ProcessorTopologyTest, MissingFolderGivesZero) {
    EXPECT_EQ(countPhysicalCores((root_ / "absent").string()), 0);
}

TEST(ProcessorCountsTest, OverrideStandsInForTheMachine) {
    const ProcessorCounts machine = queryProcessorCounts();
    EXPECT_GE(machine.logicalProcessors, 1);
    EXPECT_EQ(machine.logicalProcessors, countLogicalProcessors());

    const ProcessorCounts other{8, 4};
    // `other` stays alive until the override is cleared below.
    setProcessorCountsOverride(&other);
    EXPECT_EQ(queryProcessorCounts().logicalProcessors, 8);
    EXPECT_EQ(queryProcessorCounts().physicalCores, 4);
    // The override applies beyond this test, so it has to be removed for later ones.
    setProcessorCountsOverride(nullptr);
    EXPECT_EQ(queryProcessorCounts().logicalProcessors, machine.logicalProcessors);
}

}  // namespace
}  // namespace lumora
