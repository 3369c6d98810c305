// Failing OpenCL calls: which call a report names, and that a failure at
// any call leaves no OpenCL object behind.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/GpuAllocationTable.h"
#include "gpu/GpuTestSupport.h"
#include "gpu/opencl/CheckingDriverLayer.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClInfo.h"
#include "gpu/opencl/OpenClProgramStore.h"
#include "gpu/opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

using test::DriverShim;
using test::ScopedDevicePolicy;
using test::TestProgramProvider;

class OpenClFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test::poclSkipReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        policy_ = std::make_unique<ScopedDevicePolicy>(poclDevicePolicy());
        shim_ = std::make_unique<DriverShim>();
    }
    void TearDown() override {
        close();
        OpenClProgramStore::instance().setSourceAppendix("");
        shim_.reset();
        policy_.reset();
        resetGpuAllocationTable();
    }

    void open(bool withContext, bool profiling = false) {
        close();
        api_ = std::make_unique<GPUOCLApi>();
        provider_ = std::make_unique<TestProgramProvider>(api_.get());
        api_->init();
        if (withContext) api_->createContext(0, profiling);
    }
    void close() {
        if (api_ != nullptr && api_->ownsContext()) api_->destroyContext();
        api_.reset();
        provider_.reset();
    }

    // The report of an action whose n-th call of the entry fails.
    std::string reportOf(const char* entry, long n, const std::function<void()>& action) {
        CapturedReports reports;
        shim_->resetCounts();
        shim_->failEntry(entry, n);
        try {
            action();
            ADD_FAILURE() << entry << " #" << n << ": nothing thrown";
        } catch (const GPUError&) {
        }
        shim_->resetCounts();
        return reports.text;
    }

    static bool endsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    std::unique_ptr<ScopedDevicePolicy> policy_;
    std::unique_ptr<DriverShim> shim_;
    std::unique_ptr<GPUOCLApi> api_;
    std::unique_ptr<TestProgramProvider> provider_;
};

struct TagCase {
    const char* entry;
    long n;
    const char* end;  // the report's end: operation and detail
};

TEST_F(OpenClFailureTest, InitNamesTheFailingStepAndReleasesWhatItMade) {
    const TagCase cases[] = {
        {"clGetPlatformIDs", 1, "init(.) [1]\n"},
        {"clGetPlatformIDs", 2, "init(.) [3]\n"},
        // Each platform text takes a size query and a value query.
        {"clGetPlatformInfo", 1, "init(.) [5]\n"},
        {"clGetPlatformInfo", 4, "init(.) [6]\n"},
        {"clGetPlatformInfo", 5, "init(.) [8]\n"},
        {"clCreateContextFromType", 1, "init(.) [A]\n"},
        {"clGetContextInfo", 1, "init(.) [B]\n"},
        {"clGetContextInfo", 2, "init(.) [C]\n"},
        {"clGetDeviceInfo", 1, "init(.) [D]\n"},
        {"clGetDeviceInfo", 2, "init(.) [E]\n"},
        {"clGetDeviceInfo", 4, "init(.) [G]\n"},
    };
    for (const TagCase& c : cases) {
        GPUOCLApi api;
        const std::string report = reportOf(c.entry, c.n, [&] { api.init(); });
        EXPECT_TRUE(endsWith(report, std::string("GPUOCLApi::") + c.end))
            << c.entry << ": " << report;
        EXPECT_EQ(shim_->liveObjects(), 0) << c.entry;
        // Not initialised: a second attempt works.
        api.init();
        EXPECT_GE(api.getDeviceCount(), 1);
    }
    EXPECT_EQ(shim_->liveObjects(), 0);

    // A platform version text without a version.
    test::Disguise unversioned;
    unversioned.platformVersion = "OpenCL version unknown";
    shim_->setDisguise(unversioned);
    CapturedReports reports;
    GPUOCLApi api;
    try {
        api.init();
        ADD_FAILURE() << "a platform without a version was accepted";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekNoDeviceFound);
    }
    EXPECT_EQ(reports.text,
              "Internal GPU error at ? (127): gekNoDeviceFound (5) in GPUOCLApi::init(.) [9]\n");
}

TEST_F(OpenClFailureTest, ContextCreationNamesTheFailingStepAndLeavesNothing) {
    const TagCase cases[] = {
        {"clGetDeviceInfo", 1, "createContext(.) [1]\n"},
        {"clGetDeviceInfo", 3, "createContext(.) [1]\n"},
        {"clGetDeviceInfo", 5, "createContext(.) [2]\n"},
        {"clGetDeviceInfo", 6, "createContext(.) [3]\n"},
        {"clCreateCommandQueue", 1, "createContext(.) [4]\n"},
        {"clCreateKernel", 2, "createContext(.) []\n"},
    };
    open(true);
    api_->destroyContext();
    const long baseline = shim_->liveObjects();
    for (const TagCase& c : cases) {
        const std::string report = reportOf(c.entry, c.n, [&] { api_->createContext(0, false); });
        EXPECT_TRUE(endsWith(report, std::string("GPUOCLApi::") + c.end))
            << c.entry << ": " << report;
        EXPECT_FALSE(api_->ownsContext());
        EXPECT_EQ(shim_->liveObjects(), baseline) << c.entry;
    }

    // After the first build the program comes from the device's kept
    // binary; a kept binary that does not load or build is replaced by one
    // more source build, which the next context uses.
    OpenClProgramStore& store = OpenClProgramStore::instance();
    for (const char* entry : {"clCreateProgramWithBinary", "clBuildProgram"}) {
        SCOPED_TRACE(entry);
        const int builds = store.sourceBuildCount();
        shim_->failEntry(entry);
        api_->createContext(0, false);
        api_->destroyContext();
        EXPECT_EQ(store.sourceBuildCount(), builds + 1);
        api_->createContext(0, false);
        api_->destroyContext();
        EXPECT_EQ(store.sourceBuildCount(), builds + 1);
        EXPECT_EQ(shim_->liveObjects(), baseline);
    }
    // The log of a kept binary that did not build is not the source's: when
    // the source then fails without a log of its own, the report shows none.
    test::refuseNextBinaryBuild(api_->deviceIdOf(0), "the binary does not fit");
    const std::string report =
        reportOf("clCreateProgramWithSource", 1, [&] { api_->createContext(0, false); });
    EXPECT_TRUE(endsWith(report, "GPUOCLApi::createContext(.) []\n")) << report;
    EXPECT_EQ(shim_->liveObjects(), baseline);
}

// A kept binary that no longer fits its device at all is dropped at each
// failed load: however often the device's contexts build the source again,
// the store keeps one binary of the image, and the first that loads serves
// every later context.
TEST_F(OpenClFailureTest, AKeptBinaryThatNeverLoadsIsNotKeptBesideItsSuccessor) {
    OpenClProgramStore& store = OpenClProgramStore::instance();
    open(true);
    api_->destroyContext();
    const cl_device_id device = api_->deviceIdOf(0);
    const int kept = store.keptBinaryCount();
    const int builds = store.sourceBuildCount();
    test::refuseEveryBinaryLoad(device, true);
    for (int context = 1; context <= 3; ++context) {
        api_->createContext(0, false);
        api_->destroyContext();
        EXPECT_EQ(store.sourceBuildCount(), builds + context);
        EXPECT_EQ(store.keptBinaryCount(), kept);
    }
    test::refuseEveryBinaryLoad(device, false);
    api_->createContext(0, false);
    api_->destroyContext();
    EXPECT_EQ(store.sourceBuildCount(), builds + 3);
    EXPECT_EQ(store.keptBinaryCount(), kept);
}

// A driver that leaves no binary of a build: nothing is kept, and every
// context builds the source again.
TEST_F(OpenClFailureTest, ABuildThatLeavesNoBinaryKeepsNone) {
    OpenClProgramStore& store = OpenClProgramStore::instance();
    store.setSourceAppendix("\n// built by the no-binary test\n");
    test::leaveNoBinaries(true);
    open(false);
    const int kept = store.keptBinaryCount();
    const int builds = store.sourceBuildCount();
    for (int context = 1; context <= 2; ++context) {
        api_->createContext(0, false);
        api_->destroyContext();
        EXPECT_EQ(store.sourceBuildCount(), builds + context);
        EXPECT_EQ(store.keptBinaryCount(), kept);
    }
}

// A binary is kept for what the device's builds depend on, not for its
// handle alone: a handle that comes to stand for another device, OpenCL
// version or driver builds the source once and keeps a binary of its own,
// and the device as it was still finds its own.
TEST_F(OpenClFailureTest, AKeptBinaryServesOnlyTheDeviceAndDriverItWasBuiltFor) {
    const struct {
        const char* what;
        cl_device_info query;
        std::string test::Disguise::*answer;
    } cases[] = {
        {"another device", CL_DEVICE_NAME, &test::Disguise::deviceName},
        {"another OpenCL version", CL_DEVICE_VERSION, &test::Disguise::deviceVersion},
        {"another driver", CL_DRIVER_VERSION, &test::Disguise::driverVersion},
    };
    OpenClProgramStore& store = OpenClProgramStore::instance();
    open(true);
    api_->destroyContext();
    const cl_device_id device = api_->deviceIdOf(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string real;
        ASSERT_EQ(readOpenClText(deviceInfo(*openClDriver(), device, c.query), &real), CL_SUCCESS);
        test::Disguise disguise;
        disguise.*c.answer = real + " (replaced)";
        shim_->setDisguise(disguise);
        const int builds = store.sourceBuildCount();
        for (int context = 0; context < 2; ++context) {
            open(true);  // detection reads the device anew
            ASSERT_EQ(api_->deviceIdOf(0), device);
            api_->destroyContext();
            EXPECT_EQ(store.sourceBuildCount(), builds + 1);
        }
        shim_->setDisguise(test::Disguise{});
        open(true);
        api_->destroyContext();
        EXPECT_EQ(store.sourceBuildCount(), builds + 1);
    }
}

TEST_F(OpenClFailureTest, CopiesAndEventsNameTheFailingCall) {
    open(true, true);
    std::vector<uint8_t> block(8192);
    std::vector<uint8_t> plain(8192);
    ASSERT_TRUE(api_->pinMemory(block.data(), block.size()));
    const uint64_t buffer = api_->mallocGPU(8192);
    GPUOCLApi& api = *api_;
    const struct {
        const char* entry;
        long n;
        const char* end;
        std::function<void()> action;
    } cases[] = {
        {"clEnqueueWriteBuffer", 1, "memcpyHtoD(.) [3]\n",
         [&] { api.memcpyHtoD(plain.data(), buffer, 64, 0); }},
        {"clEnqueueCopyBuffer", 1, "memcpyHtoD(.) [1]\n",
         [&] { api.memcpyHtoD(block.data(), buffer, 64, 0); }},
        {"clFinish", 1, "memcpyHtoD(.) [2]\n",
         [&] { api.memcpyHtoD(block.data(), buffer, 64, 0); }},
        {"clEnqueueReadBuffer", 1, "memcpyDtoH(.)\n",
         [&] { api.memcpyDtoH(buffer, plain.data(), 64, 0); }},
        {"clEnqueueWriteBufferRect", 1, "memcpyHtoDRect(.) [3]\n",
         [&] { api.memcpyHtoDRect(plain.data(), 0, 0, 64, buffer, 0, 0, 64, 8, 2); }},
        {"clEnqueueCopyBufferRect", 1, "memcpyHtoDRect(.) [1]\n",
         [&] { api.memcpyHtoDRect(block.data(), 0, 0, 64, buffer, 0, 0, 64, 8, 2); }},
        {"clFinish", 1, "memcpyDtoHRect(.) [2]\n",
         [&] { api.memcpyDtoHRect(buffer, 0, 0, 64, block.data(), 0, 0, 64, 8, 2); }},
        {"clEnqueueReadBufferRect", 1, "memcpyDtoHRect(.) [3]\n",
         [&] { api.memcpyDtoHRect(buffer, 0, 0, 64, plain.data(), 0, 0, 64, 8, 2); }},
        {"clEnqueueCopyBuffer", 1, "memcpyDtoD(.)\n", [&] { api.memcpyDtoD(buffer, buffer, 0); }},
        {"clGetDeviceInfo", 1, "getDeviceMemory(.) [3]\n",
         [&] {
             uint64_t total, free;
             api.getDeviceMemory(0, &total, &free);
         }},
        {"clFinish", 1, "synchronize(.)\n", [&] { api.synchronize(); }},
        {"clEnqueueMarkerWithWaitList", 1, "createEvent(.)\n", [&] { api.createEvent(true); }},
    };
    for (const auto& c : cases) {
        const std::string report = reportOf(c.entry, c.n, c.action);
        EXPECT_TRUE(endsWith(report, std::string("GPUOCLApi::") + c.end))
            << c.entry << ": " << report;
    }
    const uint64_t start = api.createEvent(true);
    const uint64_t end = api.createEvent(true);
    api.synchronize();
    EXPECT_TRUE(
        endsWith(reportOf("clGetEventProfilingInfo", 1, [&] { api.timeBetweenEvents(start, end); }),
                 "timeBetweenEvents(.) [PIS]\n"));
    EXPECT_TRUE(
        endsWith(reportOf("clGetEventProfilingInfo", 2, [&] { api.timeBetweenEvents(start, end); }),
                 "timeBetweenEvents(.) [PIF]\n"));
    EXPECT_GE(api.timeBetweenEvents(start, end), 0);
    api.destroyEvent(start);
    api.destroyEvent(end);
    api.freeGPU(buffer);
    api.unpinMemory(block.data());
}

TEST_F(OpenClFailureTest, DestructionReportsTheFirstFailedRelease) {
    open(true);
    EXPECT_TRUE(endsWith(reportOf("clReleaseProgram", 1, [&] { api_->destroyContext(); }),
                         "GPUOCLApi::destroyContext(.) [1]\n"));
    EXPECT_FALSE(api_->ownsContext());
    api_->createContext(0, false);
    EXPECT_TRUE(endsWith(reportOf("clReleaseCommandQueue", 1, [&] { api_->destroyContext(); }),
                         "GPUOCLApi::destroyContext(.) [2]\n"));
    EXPECT_FALSE(api_->ownsContext());
}

// What a thread does with its context in one tile of work, holding what it
// still has to give back.
struct Held {
    std::vector<uint64_t> buffers;
    std::vector<uint64_t> events;
    std::vector<void*> pins;
    uint64_t parkedKey = 0;
};

void runTile(GPUOCLApi& api, Held& held, std::vector<uint8_t>& block, std::vector<uint8_t>& plain) {
    api.init();
    api.createContext(0, true);
    held.buffers.push_back(api.mallocGPU(8192));
    const uint64_t buffer = held.buffers.back();
    held.buffers.push_back(api.mallocGPU(8192));
    const uint64_t second = held.buffers.back();
    if (api.pinMemory(block.data(), block.size())) held.pins.push_back(block.data());
    api.memcpyHtoD(plain.data(), buffer, 4096, 0);
    api.memcpyHtoD(block.data(), buffer, 4096, 4096);
    api.memcpyHtoDRect(block.data(), 0, 0, 64, second, 0, 0, 64, 64, 4);
    api.memcpyHtoDRect(plain.data(), 0, 0, 64, second, 0, 4, 64, 64, 4);
    held.events.push_back(api.createEvent(true));
    const uint32_t grid[3] = {4, 1, 1};
    const uint32_t group[3] = {64, 1, 1};
    TestProgramProvider::launch("addOne", buffer, grid, group);
    held.events.push_back(api.createEvent(true));
    api.memcpyDtoD(buffer, second, 1024);
    api.ensureSynchronized();
    api.timeBetweenEvents(held.events[0], held.events[1]);
    api.memcpyDtoH(buffer, plain.data(), 4096, 0);
    api.memcpyDtoH(second, block.data(), 4096, 0);
    api.memcpyDtoHRect(second, 0, 0, 64, plain.data(), 0, 0, 64, 64, 4);
    api.memcpyDtoHRect(second, 0, 0, 64, block.data(), 0, 0, 64, 64, 4);
    api.releaseContext(&held.parkedKey);
    api.acquireContext(held.parkedKey);
    held.parkedKey = 0;
    while (!held.events.empty()) {
        const uint64_t event = held.events.back();
        held.events.pop_back();
        api.destroyEvent(event);
    }
    while (!held.buffers.empty()) {
        const uint64_t b = held.buffers.back();
        held.buffers.pop_back();
        api.freeGPU(b);
    }
    while (!held.pins.empty()) {
        api.unpinMemory(held.pins.back());
        held.pins.pop_back();
    }
    api.destroyContext();
}

void giveBack(GPUOCLApi& api, Held& held) {
    if (held.parkedKey != 0) api.acquireContext(held.parkedKey);
    for (uint64_t event : held.events) api.destroyEvent(event);
    for (uint64_t buffer : held.buffers) api.freeGPU(buffer);
    for (void* pin : held.pins) api.unpinMemory(pin);
    if (api.ownsContext()) api.destroyContext();
}

TEST_F(OpenClFailureTest, EveryCallFailingInTurnLeavesNothingBehind) {
    std::vector<uint8_t> block(8192, 1);
    std::vector<uint8_t> plain(8192, 2);
    long total = 0;
    {
        GPUOCLApi api;
        TestProgramProvider provider(&api);
        Held held;
        shim_->resetCounts();
        runTile(api, held, block, plain);
        total = shim_->calls();
    }
    ASSERT_EQ(shim_->liveObjects(), 0);
    ASSERT_GT(total, 40);
    CapturedReports reports;
    CapturedErrorLog errorLog;  // the allocation failures write there
    for (long n = 1; n <= total; ++n) {
        {
            auto api = std::make_unique<GPUOCLApi>();
            TestProgramProvider provider(api.get());
            Held held;
            shim_->resetCounts();
            shim_->failCall(n);
            bool failed = false;
            try {
                runTile(*api, held, block, plain);
            } catch (const GPUError&) {
                failed = true;
            }
            shim_->failCall(0);
            if (failed) giveBack(*api, held);
            EXPECT_FALSE(api->ownsContext()) << "call " << n;
            api.reset();
            EXPECT_EQ(TestProgramProvider::tableCount(), 0) << "call " << n;
        }
        EXPECT_EQ(shim_->liveObjects(), 0) << "call " << n;
        resetGpuAllocationTable();
    }
}

}  // namespace
}  // namespace lumora
