/*
 * Checks how the CUDA driver is detected and what initialising the interface does when it finds no
 * driver or no device. One test runs against the real library lookup and is skipped where a driver
 * exists; the others put a fake driver in place and vary its version, its failures and its device
 * list. The log texts are compared in full, so a change of wording breaks these tests.
 */
#include "gpu/cuda/CudaDriverProbe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "../GpuTestSupport.h"
#include "FakeCudaDriver.h"
#include "gpu/cuda/GPUCUDAApi.h"

namespace lumora {
namespace {

const char* const kHeader = "Looking for NVIDIA CUDA-capable devices...\n";
const char* const kAdvice =
    "If you use an NVIDIA card, please install the latest video driver with CUDA support.\n";

// Loads the library only to learn whether it can be loaded, then closes it again to drop the
// reference. The pointer is merely compared with null after that.
bool realDriverPresent() {
    void* library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}

TEST(CudaDriverProbeTest, WithoutTheDriverLibraryNothingIsCreated) {
    if (realDriverPresent()) GTEST_SKIP() << "a CUDA driver is installed here";
    std::string log;
    EXPECT_FALSE(detectCUDADriver(&log));
    EXPECT_EQ(log, std::string(kHeader) + "Failed to load CUDA driver (libcuda.so.1).\n" + kAdvice);
    EXPECT_EQ(cuda::cudaDriver(), nullptr);

    CapturedReports reports;
    GPUCUDAApi api;
    try {
        api.init();
        FAIL() << "init without a driver";
    } catch (GPUError error) {
        EXPECT_EQ(error.kind(), gekNoDeviceFound);
        EXPECT_EQ(error.device(), 127);
    }
    EXPECT_NE(reports.text.find("gekNoDeviceFound (5) in GPUCUDAApi::init(.)"), std::string::npos);
}

TEST(CudaDriverProbeTest, ChecksInitialisationAndVersion) {
    FakeCudaDriver driver;
    struct Case {
        int version;
        bool initFails;
        bool passed;
        std::string text;
    };
    // Versions are coded as major * 1000 + minor * 10, so 3020 reads as 3.2 and falls short of
    // 4.0, while 4000 is the lowest that passes.
    const Case cases[] = {
        {13000, false, true, "NVIDIA CUDA initialized successfully.\n"},
        {4000, false, true, "NVIDIA CUDA initialized successfully.\n"},
        {3020, false, false,
         "CUDA driver is too old: installed version 3.2, required version: 4.0 or higher. \n" +
             std::string(kAdvice)},
        {13000, true, false, "Failed to initialize CUDA driver.\n" + std::string(kAdvice)},
    };
    for (const Case& c : cases) {
        driver.driverVersion = c.version;
        // The failure has to be used up by a single cuInit call, since the probe after the loop
        // expects success from the same fake driver.
        if (c.initFails) driver.failCall("cuInit", 3);
        std::string log;
        EXPECT_EQ(detectCUDADriver(&log), c.passed) << c.version;
        EXPECT_EQ(log, kHeader + c.text);
    }
    // The log is optional: a null pointer still gives the verdict.
    EXPECT_TRUE(detectCUDADriver(nullptr));
}

TEST(CudaDriverProbeTest, InitWithoutDevicesFindsNone) {
    FakeCudaDriver driver;
    // The driver itself loads and passes, so the error comes from the empty device list.
    driver.devices.clear();
    CapturedReports reports;
    GPUCUDAApi api;
    try {
        api.init();
        FAIL() << "init without devices";
    } catch (GPUError error) {
        EXPECT_EQ(error.kind(), gekNoDeviceFound);
    }
}

}  // namespace
}  // namespace lumora
