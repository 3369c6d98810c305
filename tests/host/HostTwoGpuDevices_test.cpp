// lumora-host with two devices of the portable runtime (POCL_DEVICES="pthread
// pthread") behind the tests' checking OpenCL library, which answers the
// info queries as the standard says and reports the program builds per
// device: a render on both devices filters every frame within the GPU
// tolerance of the CPU render, and each program is built from source once
// per device in the whole process (numbering the devices for --gpu builds
// none).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "gpu/PoclSelection.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFrames = 3;
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 192;

class HostTwoGpuDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::selectPocl()) GTEST_SKIP() << test::poclSkipReason();
        folder_ = hostTestTemp() / "HostTwoGpuDevices" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home" / "config" / "Korvane");
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            addSignalDependentNoise(frame, 5, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
        }
        std::ofstream(folder_ / "home/config/Korvane/Lumora AVX 64.conf")
            << "[General]\nNumThreads=2\n";
        ASSERT_EQ(run("make-profile --input " + shellQuoted(inputPattern()) + " --output " +
                      shellQuoted(folder_ / "clip.dnp"))
                      .exitCode,
                  0);
    }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path report() const { return folder_ / "opencl-report.txt"; }

    ToolRun run(const std::string& arguments) {
        const std::string environment = std::string("OCL_ICD_VENDORS=") + test::kPoclVendorFile +
                                        " LUMORA_OPENCL_DEVICES=pocl POCL_DEVICES='pthread pthread'"
                                        " POCL_WORK_GROUP_SPECIALIZATION=0 POCL_MAX_PTHREAD_COUNT=2"
                                        " LD_LIBRARY_PATH=" +
                                        shellQuoted(LUMORA_OPENCL_CHECK_DIR) +
                                        " LUMORA_CL_CHECK_REPORT=" + shellQuoted(report());
        return runHostTool(arguments, folder_, folder_ / "home", environment);
    }

    ToolRun renderTo(const std::string& output, const std::string& options) {
        return run("render --input " + shellQuoted(inputPattern()) + " --output " +
                   shellQuoted(output) + " --profile " + shellQuoted(folder_ / "clip.dnp") +
                   " --radius 1 " + options);
    }

    std::vector<uint16_t> samples(const std::string& pattern) {
        std::vector<uint16_t> all;
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            std::string error;
            EXPECT_TRUE(readPnmFile(numberedPath(pattern, n), frame, error)) << error;
            all.insert(all.end(), frame.samples.begin(), frame.samples.end());
        }
        return all;
    }

    fs::path folder_;
};

TEST_F(HostTwoGpuDevicesTest, RenderOnBothDevicesBuildsEachProgramOncePerDevice) {
    const std::string cpu = (folder_ / "cpu_%04d.ppm").string();
    const ToolRun cpuRun = renderTo(cpu, "--threads 2");
    ASSERT_EQ(cpuRun.exitCode, 0) << cpuRun.err;
    const std::vector<uint16_t> expected = samples(cpu);

    fs::remove(report());
    const std::string output = (folder_ / "gpu_%04d.ppm").string();
    const ToolRun r = renderTo(output, "--gpu 0 --gpu 1 --gpu-only");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 3 frames (0 failed, 0 passed through unfiltered)"),
              std::string::npos)
        << r.out;
    const std::vector<uint16_t> got = samples(output);
    ASSERT_EQ(got.size(), expected.size());
    int largest = 0;
    for (size_t i = 0; i < got.size(); ++i)
        largest = std::max(largest, std::abs(int(got[i]) - int(expected[i])));
    EXPECT_LE(largest, 10);

    // Two programs (filter and motion) from source on each device, for the
    // whole process; the launches show that both devices filtered.
    const std::string text = fileText(report());
    for (const char* device : {"device 0: 2 from source, ", "device 1: 2 from source, "})
        EXPECT_NE(text.find(device), std::string::npos) << device << "\n" << text;
    EXPECT_EQ(text.find(", 0 launches"), std::string::npos) << text;
    EXPECT_NE(text.find("short info queries: 0\nforeign binary loads: 0\n"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace lumora
