// The product policy's rules for AMD devices, seen through the portable
// runtime answering with an AMD platform's texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpu/GpuTestSupport.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

using test::amdDevice;
using test::Disguise;
using test::DriverShim;
using test::ScopedDevicePolicy;

class OpenClAmdRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test::poclSkipReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        policy_ = std::make_unique<ScopedDevicePolicy>(amdDevicePolicy());
        shim_ = std::make_unique<DriverShim>();
    }
    void TearDown() override {
        if (api_ != nullptr && api_->ownsContext()) api_->destroyContext();
        api_.reset();
        if (shim_ != nullptr) {
            EXPECT_EQ(shim_->liveObjects(), 0);
        }
        shim_.reset();
        policy_.reset();
    }
    void open(const Disguise& disguise) {
        if (api_ != nullptr && api_->ownsContext()) api_->destroyContext();
        api_.reset();
        shim_->setDisguise(disguise);
        api_ = std::make_unique<GPUOCLApi>();
        api_->init();
    }

    std::unique_ptr<ScopedDevicePolicy> policy_;
    std::unique_ptr<DriverShim> shim_;
    std::unique_ptr<GPUOCLApi> api_;
};

TEST_F(OpenClAmdRulesTest, InitReadsVersionBuildAndChip) {
    open(amdDevice("Tahiti", "1268.1"));
    EXPECT_EQ(api_->platformVersion(), 102);
    EXPECT_EQ(api_->lowestVersion(), 102);
    EXPECT_EQ(api_->driverBuild()[0], 1268);
    EXPECT_EQ(api_->driverBuild()[1], 1);
    char name[GPUApi::kDeviceNameSize];
    api_->getDeviceName(0, name, true);
    EXPECT_STREQ(name, "Tahiti");
    EXPECT_EQ(api_->getDeviceVersion(0), 3u);
    api_->createContext(0, false);
    EXPECT_EQ(api_->getDeviceVersion(), 3u);
    EXPECT_TRUE(api_->isGCNDevice());

    open(amdDevice("Cypress", "451", "1.1", "1.1"));
    EXPECT_EQ(api_->platformVersion(), 101);
    EXPECT_EQ(api_->driverBuild()[0], 0);
    EXPECT_EQ(api_->getDeviceVersion(0), 1u);
}

TEST_F(OpenClAmdRulesTest, RectangleCopiesFollowVersionsDriverBuildAndChip) {
    struct Case {
        const char* chip;
        const char* build;
        const char* platformVersion;
        const char* deviceVersion;
        bool htod, dtoh;
    };
    const Case cases[] = {
        {"Bonaire", "1124.2", "1.2", "1.2", false, false},
        {"Bonaire", "1124.3", "1.2", "1.2", true, true},
        {"Tahiti", "1124.2", "1.2", "1.2", true, true},
        {"Tahiti", "1124.1", "1.2", "1.2", false, false},
        {"Cypress", "1124.2", "1.2", "1.2", true, false},
        {"Tahiti", "1268.1", "1.1", "1.1", true, true},
        {"Tahiti", "1268.1", "1.0", "1.2", false, false},
        {"Tahiti", "1268.1", "1.2", "1.0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chip << " " << c.build << " " << c.platformVersion
                                          << "/" << c.deviceVersion);
        open(amdDevice(c.chip, c.build, c.platformVersion, c.deviceVersion));
        EXPECT_FALSE(api_->getHtoDRectSupported());  // no context yet
        api_->createContext(0, false);
        EXPECT_EQ(api_->getHtoDRectSupported(), c.htod);
        EXPECT_EQ(api_->getDtoHRectSupported(), c.dtoh);
    }
}

// The caller of a rectangle copy believes the data arrived: a device whose
// OpenCL version cannot copy rectangles says so instead of skipping.
TEST_F(OpenClAmdRulesTest, RectangleCopyOnOpenCl10IsRefused) {
    open(amdDevice("Tahiti", "1268.1", "1.2", "1.0"));
    api_->createContext(0, false);
    const uint64_t buffer = api_->mallocGPU(256);
    uint8_t host[256] = {};
    CapturedReports reports;
    for (int direction = 0; direction < 2; ++direction) {
        try {
            if (direction == 0) {
                api_->memcpyHtoDRect(host, 0, 0, 16, buffer, 0, 0, 16, 16, 4);
            } else {
                api_->memcpyDtoHRect(buffer, 0, 0, 16, host, 0, 0, 16, 16, 4);
            }
            ADD_FAILURE() << "rectangle copy on OpenCL 1.0 returned";
        } catch (const GPUError& error) {
            EXPECT_EQ(error.kind(), gekNotSupported);
            EXPECT_EQ(error.device(), 0);
            EXPECT_TRUE(error.isOpenCL());
        }
    }
    EXPECT_EQ(shim_->calls("clEnqueueWriteBufferRect") + shim_->calls("clEnqueueReadBufferRect"),
              0);
    EXPECT_EQ(reports.text,
              "Internal GPU error at 'OpenCL device #0' (0): gekNotSupported (15) in "
              "GPUOCLApi::memcpyHtoDRect(.)\n"
              "Internal GPU error at 'OpenCL device #0' (0): gekNotSupported (15) in "
              "GPUOCLApi::memcpyDtoHRect(.)\n");
    api_->freeGPU(buffer);
}

bool noBinary(uint8_t) {
    return false;
}
bool haveBinary(uint8_t) {
    return true;
}
int binaryQuestions = 0;
bool countedBinary(uint8_t) {
    ++binaryQuestions;
    return true;
}
bool noImage(const void**, uint64_t*) {
    return false;
}
bool refuse(uint8_t, cl_device_id, cl_program) {
    return false;
}
void nothing() {}
void nothingFor(uint64_t) {}

TEST_F(OpenClAmdRulesTest, DeviceTestNeedsAVersionAndABinaryOfEveryProvider) {
    const std::string header = "Checking OpenCL GPU #1:\nGPU device name is: Tahiti\n";
    const OCLKernelImageProvider counted = {countedBinary, noImage,    refuse,
                                            nothing,       nothingFor, nothingFor};
    const OCLKernelImageProvider missing = {noBinary, noImage,    refuse,
                                            nothing,  nothingFor, nothingFor};
    const OCLKernelImageProvider present = {haveBinary, noImage,    refuse,
                                            nothing,    nothingFor, nothingFor};
    registerOCLKernelProvider(counted);

    // A device version text that does not read: no providers are asked.
    open(amdDevice("Tahiti", "1268.1", "1.2", "x"));
    std::string log;
    binaryQuestions = 0;
    EXPECT_FALSE(api_->testDevice(0, &log));
    EXPECT_EQ(log, header + "This device does not support OpenCL 1.0\n");
    EXPECT_EQ(binaryQuestions, 0);
    EXPECT_EQ(api_->lowestVersion(), 102);  // the unreadable device does not count

    open(amdDevice("Tahiti", "1268.1"));
    log.clear();
    EXPECT_TRUE(api_->testDevice(0, &log));
    EXPECT_EQ(log, header);
    EXPECT_EQ(binaryQuestions, 1);

    registerOCLKernelProvider(missing);
    log.clear();
    EXPECT_FALSE(api_->testDevice(0, &log));
    EXPECT_EQ(log, header + "No binary found for this device\n");
    unregisterOCLKernelProvider(missing);
    registerOCLKernelProvider(present);
    EXPECT_TRUE(api_->testDevice(0, nullptr));

    // A provider without an image for the device stops the context.
    CapturedReports reports;
    try {
        api_->createContext(0, false);
        ADD_FAILURE() << "context without a program image";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekGetModuleFailed);
    }
    EXPECT_FALSE(api_->ownsContext());
    unregisterOCLKernelProvider(present);
    unregisterOCLKernelProvider(counted);
}

// Total memory comes from the device of the slot itself.
TEST_F(OpenClAmdRulesTest, DeviceMemoryAsksTheRecordedDevice) {
    open(amdDevice("Tahiti", "1268.1"));
    shim_->resetCounts();
    uint64_t total = 0, free = 0;
    api_->getDeviceMemory(0, &total, &free);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(free, ~uint64_t(0));
    EXPECT_EQ(shim_->calls(), 1);
    EXPECT_EQ(shim_->calls("clGetDeviceInfo"), 1);
}

}  // namespace
}  // namespace lumora
