#include "gpu/opencl/GPUOpenCLApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "gpu/GpuAllocationTable.h"
#include "gpu/GpuTestSupport.h"
#include "gpu/opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

using test::DriverShim;
using test::ScopedDevicePolicy;
using test::TestProgramProvider;

constexpr uint8_t kOpenClNoDevice = 127;

template <class Body>
GPUError errorOf(Body body) {
    try {
        body();
    } catch (const GPUError& error) {
        return error;
    }
    ADD_FAILURE() << "no GPUError thrown";
    return GPUError(0u);
}

// An initialised interface on the portable runtime with the test program
// registered; the calling thread's context is destroyed at the end.
class OpenClApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test::poclSkipReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        policy_ = std::make_unique<ScopedDevicePolicy>(policy());
        api_ = std::make_unique<GPUOCLApi>();
        provider_ = std::make_unique<TestProgramProvider>(api_.get());
        api_->init();
    }

    void TearDown() override {
        dropOwnContext();
        api_.reset();
        provider_.reset();
        policy_.reset();
    }

    virtual OpenClDevicePolicy policy() { return poclDevicePolicy(); }

    void dropOwnContext() {
        if (api_ != nullptr && api_->ownsContext()) api_->destroyContext();
    }

    std::vector<int32_t> download(uint64_t buffer, size_t count) {
        std::vector<int32_t> values(count);
        api_->memcpyDtoH(buffer, values.data(), uint32_t(count * 4), 0);
        return values;
    }

    std::unique_ptr<ScopedDevicePolicy> policy_;
    std::unique_ptr<GPUOCLApi> api_;
    std::unique_ptr<TestProgramProvider> provider_;
};

TEST_F(OpenClApiTest, InitRecordsThePortableRuntimeAndItsDevices) {
    EXPECT_GE(api_->platformVersion(), 102);
    EXPECT_GT(api_->lowestVersion(), 0);
    EXPECT_EQ(api_->driverBuild()[0], 0);
    EXPECT_EQ(api_->driverBuild()[1], 0);
    ASSERT_GE(api_->getDeviceCount(), 1);
    char chip[GPUApi::kDeviceNameSize];
    char board[GPUApi::kDeviceNameSize];
    api_->getDeviceName(0, chip, true);
    api_->getDeviceName(0, board, false);
    EXPECT_GT(std::strlen(chip), 0u);
    // No board-name query on this runtime: the board name is the device name.
    EXPECT_STREQ(chip, board);
    // No AMD chip: family 0.
    EXPECT_EQ(api_->getDeviceVersion(0), 0u);
    uint64_t total = 0, free = 0;
    api_->getDeviceMemory(0, &total, &free);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(free, ~uint64_t(0));
    EXPECT_EQ(api_->getApiKind(), 1);

    CapturedReports reports;
    const GPUError again = errorOf([&] { api_->init(); });
    EXPECT_EQ(again.kind(), gekAlreadyInitialized);
    EXPECT_TRUE(again.isOpenCL());
    const GPUError badDevice = errorOf([&] { api_->getDeviceMemory(20, &total, &free); });
    EXPECT_EQ(badDevice.kind(), gekInvalidDeviceRequested);
    EXPECT_EQ(badDevice.device(), 20);
}

TEST_F(OpenClApiTest, CopiesMoveDataBothWaysAndTrackTheSynchronisedFlag) {
    api_->createContext(0, false);
    const size_t count = 64;
    std::vector<int32_t> values(count);
    std::iota(values.begin(), values.end(), 100);
    const uint64_t a = api_->mallocGPU(count * 4);
    const uint64_t b = api_->mallocGPU(count * 4);
    api_->memcpyHtoD(values.data(), a, count * 4, 0);
    api_->memcpyDtoD(a, b, count * 4);
    api_->ensureSynchronized();
    EXPECT_EQ(download(b, count), values);

    // Offsets on both sides.
    const int32_t seven = 7;
    api_->memcpyHtoD(&seven, b, 4, 8);
    int32_t back = 0;
    api_->memcpyDtoH(b, &back, 4, 8);
    EXPECT_EQ(back, 7);

    api_->freeGPU(a);
    api_->freeGPU(b);
}

TEST_F(OpenClApiTest, RectangleCopiesPlaceRowsAtTheirPitches) {
    api_->createContext(0, false);
    // Forced on by the policy on this runtime.
    EXPECT_TRUE(api_->getHtoDRectSupported());
    EXPECT_TRUE(api_->getDtoHRectSupported());
    const uint64_t pitch = 16, rows = 4;
    std::vector<uint8_t> host(pitch * rows);
    std::iota(host.begin(), host.end(), uint8_t(1));
    const uint64_t device = api_->mallocGPU(pitch * rows);
    std::vector<uint8_t> zeros(pitch * rows, 0);
    api_->memcpyHtoD(zeros.data(), device, uint32_t(zeros.size()), 0);
    // 3 bytes x 2 rows from host (2, 1) to device (4, 2).
    api_->memcpyHtoDRect(host.data(), 2, 1, pitch, device, 4, 2, pitch, 3, 2);
    std::vector<uint8_t> got(pitch * rows);
    api_->memcpyDtoH(device, got.data(), uint32_t(got.size()), 0);
    for (uint64_t y = 0; y < rows; ++y) {
        for (uint64_t x = 0; x < pitch; ++x) {
            const bool inside = y >= 2 && y < 4 && x >= 4 && x < 7;
            const uint8_t expected = inside ? host[(y - 1) * pitch + (x - 2)] : 0;
            EXPECT_EQ(got[y * pitch + x], expected) << x << "," << y;
        }
    }
    // And back: device (4, 2) to host (0, 0) with another pitch.
    std::vector<uint8_t> out(8 * 2, 0);
    api_->memcpyDtoHRect(device, 4, 2, pitch, out.data(), 0, 0, 8, 3, 2);
    EXPECT_EQ(out[0], host[1 * pitch + 2]);
    EXPECT_EQ(out[8 + 2], host[2 * pitch + 4]);
    EXPECT_EQ(out[3], 0);
    api_->freeGPU(device);
}

TEST_F(OpenClApiTest, LaunchFormsTheGlobalSizeFromGridAndBlock) {
    api_->createContext(0, false);
    const uint64_t buffer = api_->mallocGPU(768 * 4);
    std::vector<int32_t> zeros(768, 0);
    api_->memcpyHtoD(zeros.data(), buffer, 768 * 4, 0);
    const uint32_t grid[3] = {3, 1, 1};
    const uint32_t block[3] = {256, 1, 1};
    TestProgramProvider::launch("globalSize", buffer, grid, block);
    TestProgramProvider::launch("addOne", buffer, grid, block);
    api_->ensureSynchronized();
    const std::vector<int32_t> got = download(buffer, 768);
    EXPECT_EQ(got[0], 768 + 1);
    EXPECT_EQ(got[767], 1);
    api_->freeGPU(buffer);
}

TEST_F(OpenClApiTest, ParkedContextServesTheThreadThatAcquiresIt) {
    api_->createContext(0, false);
    const uint64_t buffer = api_->mallocGPU(256 * 4);
    std::vector<int32_t> zeros(256, 0);
    api_->memcpyHtoD(zeros.data(), buffer, 256 * 4, 0);
    uint64_t key = 0;
    api_->releaseContext(&key);
    EXPECT_NE(key, 0u);

    const uint32_t grid[3] = {1, 1, 1};
    const uint32_t block[3] = {256, 1, 1};
    std::vector<int32_t> seen;
    std::thread other([&] {
        api_->acquireContext(key);
        TestProgramProvider::launch("addOne", buffer, grid, block);
        api_->ensureSynchronized();
        seen = download(buffer, 256);
        api_->releaseContext(&key);
    });
    other.join();
    EXPECT_EQ(seen, std::vector<int32_t>(256, 1));

    // The parker has neither the context nor the kernel table any more.
    CapturedReports reports;
    const GPUError launch =
        errorOf([&] { TestProgramProvider::launch("addOne", buffer, grid, block); });
    EXPECT_EQ(launch.kind(), gekThreadIsNotInitialized);
    EXPECT_EQ(launch.device(), kOpenClNoDevice);
    EXPECT_TRUE(launch.isOpenCL());
    const GPUError sync = errorOf([&] { api_->synchronize(); });
    EXPECT_EQ(sync.kind(), gekThreadIsNotInitialized);
    EXPECT_EQ(reports.text,
              "Internal GPU error at ? (127): gekThreadIsNotInitialized (9) in "
              "TestProgram::launch(.)\n"
              "Internal GPU error at ? (127): gekThreadIsNotInitialized (9) in "
              "GPUOCLApi::synchronize(.)\n");

    api_->acquireContext(key);
    api_->freeGPU(buffer);
    const GPUError unknownKey = errorOf([&] { api_->acquireContext(key); });
    EXPECT_EQ(unknownKey.kind(), gekAlreadyInitialized);
}

TEST_F(OpenClApiTest, ZeroByteAllocationIsLeftToTheDriverWhichRefusesIt) {
    api_->createContext(0, false);
    ScopedApiEntry entry(kGpuApiOpenCl, api_.get());
    CapturedErrorLog log;
    const GPUError error = errorOf([&] { api_->mallocGPU(0); });
    EXPECT_EQ(error.kind(), gekNativeError);
    EXPECT_EQ(error.nativeResult(), CL_INVALID_BUFFER_SIZE);
    EXPECT_EQ(error.device(), 0);
    const std::string text = log.text();
    char name[GPUApi::kDeviceNameSize];
    api_->getDeviceName(0, name, false);
    EXPECT_NE(
        text.find(std::string("GPU error at ") + name + " (0): CL_INVALID_BUFFER_SIZE (-61)\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("GPU failed to allocate the requested amount of memory.\nTry to reduce "
                        "the amount of used GPU memory in Preferences > Performance."),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace lumora
