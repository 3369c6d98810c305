#pragma once

// A small noisy clip with its profile for `lumora-host` runs on the portable
// OpenCL runtime: the fixture of the GPU tests of the tool.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "gpu/PoclSelection.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {

constexpr int32_t kGpuClipFrames = 3;
constexpr int32_t kGpuClipWidth = 320;
constexpr int32_t kGpuClipHeight = 192;

// The runs of one test share a kernel cache in its folder: each run has a
// fresh home, and building the kernels anew would cost each run seconds. No
// two tests share one: the runtime's cache is not safe for processes that
// fill it at the same time (a cold cache shared by the tests that start
// together once aborted a run inside the runtime's program build).
inline std::string poclEnvironment(const std::filesystem::path& kernelCache) {
    return std::string("OCL_ICD_VENDORS=") + test::kPoclVendorFile +
           " LUMORA_OPENCL_DEVICES=pocl POCL_WORK_GROUP_SPECIALIZATION=0"
           " POCL_MAX_PTHREAD_COUNT=2 POCL_CACHE_DIR=" +
           shellQuoted(kernelCache);
}

// A fresh folder of the running test, with an empty settings folder.
inline std::filesystem::path gpuTestFolder(const char* suite) {
    const std::filesystem::path folder =
        hostTestTemp() / suite / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "home" / "config" / "Korvane");
    return folder;
}

class GpuClipFixture : public ::testing::Test {
protected:
    explicit GpuClipFixture(const char* suite) : suite_(suite) {}

    // What every run of the tool gets in its environment.
    virtual std::string environment() const { return poclEnvironment(); }
    std::string poclEnvironment() const { return lumora::poclEnvironment(folder_ / "pocl-cache"); }

    void SetUp() override {
        if (!test::selectPocl()) GTEST_SKIP() << test::poclSkipReason();
        folder_ = gpuTestFolder(suite_);
        for (int32_t n = 0; n < kGpuClipFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(kGpuClipWidth, kGpuClipHeight, n, 255, frame);
            addSignalDependentNoise(frame, 5, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
        }
        std::ofstream(settingsFile()) << "[General]\nNumThreads=2\n";
        ASSERT_EQ(run("make-profile --input " + shellQuoted(inputPattern()) + " --output " +
                      shellQuoted(folder_ / "clip.dnp"))
                      .exitCode,
                  0);
    }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    std::filesystem::path settingsFile() const {
        return folder_ / "home/config/Korvane/Lumora AVX 64.conf";
    }

    ToolRun run(const std::string& arguments) { return run(arguments, environment()); }
    ToolRun run(const std::string& arguments, const std::string& environment) {
        return runHostTool(arguments, folder_, folder_ / "home", environment);
    }

    ToolRun renderTo(const std::string& output, const std::string& options) {
        return run("render --input " + shellQuoted(inputPattern()) + " --output " +
                   shellQuoted(output) + " --profile " + shellQuoted(folder_ / "clip.dnp") +
                   " --radius 1 " + options);
    }

    // Every sample of the clip's frames written under `pattern`, in order.
    std::vector<uint16_t> samples(const std::string& pattern) {
        std::vector<uint16_t> all;
        for (int32_t n = 0; n < kGpuClipFrames; ++n) {
            RgbFrame frame;
            std::string error;
            EXPECT_TRUE(readPnmFile(numberedPath(pattern, n), frame, error)) << error;
            all.insert(all.end(), frame.samples.begin(), frame.samples.end());
        }
        return all;
    }

    const char* suite_;
    std::filesystem::path folder_;
};

}  // namespace lumora
