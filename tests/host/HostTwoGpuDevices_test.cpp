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

#include "GpuClipFixture.h"
#include "HostToolRun.h"
#include "gpu/PoclSelection.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class HostTwoGpuDevicesTest : public GpuClipFixture {
protected:
    HostTwoGpuDevicesTest() : GpuClipFixture("HostTwoGpuDevices") {}

    std::string environment() const override {
        return poclEnvironment() + " POCL_DEVICES='pthread pthread' LD_LIBRARY_PATH=" +
               shellQuoted(LUMORA_OPENCL_CHECK_DIR) +
               " LUMORA_CL_CHECK_REPORT=" + shellQuoted(report());
    }
    fs::path report() const { return folder_ / "opencl-report.txt"; }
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
