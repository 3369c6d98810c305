/*
 * Exercises GPUCUDAApi against a fake driver whose table stands in for the real one, so that
 * contexts, copies, events and errors can be checked without a GPU. A test usually arms a failure
 * or clears the call log, calls the interface, then compares the thrown GPUError, the captured
 * report text and the driver's live-object counts. The fixture initialises one interface over two
 * devices and registers a test kernel provider; the locking and device tests at the end build
 * their own interface. Failures are armed just before the call under test, because an armed
 * failure hits the next matching driver call, whoever makes it.
 */
#include "gpu/cuda/GPUCUDAApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "../GpuTestSupport.h"
#include "FakeCudaDriver.h"
#include "TestKernelProvider.h"
#include "gpu/GpuAllocationTable.h"

namespace lumora {
namespace {

using cuda::CUresult;

// Injected where the test only needs the reported code to be the injected one. It differs from
// 700, for which freeing makes an exception.
constexpr CUresult kRefused = 999;
constexpr CUresult kIllegalAddress = 700;

// Runs a function on a thread of its own and waits for it.
void onOtherThread(const std::function<void()>& work) {
    // The join lets work capture the caller's locals by reference and makes its writes visible
    // afterwards. An exception that leaves work ends the whole process, so expected errors have to
    // be caught inside it.
    std::thread thread(work);
    thread.join();
}

// Returns the error by value so that a test can check several of its properties. If nothing is
// thrown, the test is marked as failed but goes on with a placeholder error; exceptions of other
// types pass through.
GPUError caught(const std::function<void()>& work) {
    try {
        work();
    } catch (GPUError error) {
        return error;
    }
    ADD_FAILURE() << "no GPUError thrown";
    return GPUError(0u);
}

// Two devices: "Fake Board" (7.5) and "Other Board" (5.2).
class GPUCUDAApiTest : public ::testing::Test {
protected:
    // The second device has to be added before SetUp calls init, which reads the device list.
    GPUCUDAApiTest() {
        driver.devices.push_back({"Other Board", 5, 2, 4000000000, 3000000000, 512});
    }
    void SetUp() override { api.init(); }

    // The detail tag of the last report, or "none" without brackets.
    std::string lastDetail() {
        // The closing bracket must be the last character but one, so a bracket earlier in the text
        // does not count. For "x [4]" and a line end, the size is 6, the bracket is at 4 and the
        // result is "4". Empty brackets give "", which is different from "none".
        const std::string& text = reports.text;
        const size_t end = text.rfind(']');
        if (end == std::string::npos || end + 2 != text.size()) return "none";
        const size_t begin = text.rfind('[', end);
        return text.substr(begin + 1, end - begin - 1);
    }

    // Members are destroyed in reverse order, so the interface goes before the provider and the
    // driver, and its destructor can still call both. Keep the driver first.
    FakeCudaDriver driver;
    TestKernelProvider provider;
    CapturedReports reports;
    GPUCUDAApi api;
    ScopedApiEntry entry{0, &api};
};

// The version is major times 100 plus minor times 10, so 7.5 reads as 750 and 5.2 as 520. An
// invalid device number is carried in the error as it was asked for, and an interface without init
// refuses even the device count.
TEST_F(GPUCUDAApiTest, InitReadsNamesAndVersions) {
    EXPECT_EQ(api.getApiKind(), 0);
    EXPECT_EQ(api.getDeviceCount(), 2);
    char name[GPUApi::kDeviceNameSize];
    api.getDeviceName(1, name, true);
    EXPECT_STREQ(name, "Other Board");
    EXPECT_EQ(api.getDeviceVersion(0), 750u);
    EXPECT_EQ(api.getDeviceVersion(1), 520u);
    EXPECT_EQ(caught([&] { api.init(); }).kind(), gekAlreadyInitialized);
    const GPUError invalid = caught([&] { api.getDeviceVersion(2); });
    EXPECT_EQ(invalid.kind(), gekInvalidDeviceRequested);
    EXPECT_EQ(invalid.device(), 2);

    GPUCUDAApi fresh;
    EXPECT_EQ(caught([&] { fresh.getDeviceCount(); }).kind(), gekNotInitialized);
    EXPECT_EQ(caught([&] { fresh.getDeviceName(1, name, false); }).device(), 1);
}

// One row of the failure table: which driver function to refuse, what to run, and what the
// resulting error and report must say.
struct FailureCase {
    const char* function;
    const char* operation;
    std::function<void(GPUCUDAApi&)> action;
    bool withContext;  // the thread holds a context on device 1 first
    // Failures that come before a device is picked, in cuInit and cuDeviceGetCount, are expected
    // to carry 127.
    uint8_t device;
    // Compared with lastDetail, so "none" means that the report ends without a bracketed tag.
    const char* detail;
    // An injected result replaces the call, so the fake still holds the object after a refused
    // destruction. The checks for leftovers are skipped in these rows.
    bool driverKeepsObject;  // the refused call was a destruction
};

// Every driver call of every operation, failed in turn: the error carries
// the device, the driver's result and the call's detail tag, and nothing is
// left behind.
TEST_F(GPUCUDAApiTest, EachFailingDriverCallIsReportedAndLeavesNothingBehind) {
    // The interface passed in is already initialised and would answer gekAlreadyInitialized, so
    // this action needs a fresh one.
    const auto init = [](GPUCUDAApi&) {
        GPUCUDAApi fresh;
        fresh.init();
    };
    const auto create = [](GPUCUDAApi& a) { a.createContext(1, false); };
    const auto memory = [](GPUCUDAApi& a) {
        uint64_t total = 0, free = 0;
        a.getDeviceMemory(1, &total, &free);
    };
    // Serves four rows: creating and recording fail inside createEvent, waiting and destroying
    // inside waitAndDestroyEvent. The handle is a named variable because waitAndDestroyEvent sets
    // it to 0.
    const auto event = [](GPUCUDAApi& a) {
        uint64_t e = a.createEvent(true);
        a.waitAndDestroyEvent(e);
    };
    const auto freeBlock = [](GPUCUDAApi& a) { a.freeGPU(a.mallocGPU(64)); };
    // Runs the copies in a row; those ahead of the refused call succeed, and the refused one
    // throws and ends the action. The cuMemcpy2D_v2 row therefore stops at memcpyHtoDRect and does
    // not reach memcpyDtoHRect.
    const auto copies = [](GPUCUDAApi& a) {
        const uint64_t block = a.mallocGPU(64);
        char host[64] = {};
        a.memcpyHtoD(host, block, 64, 0);
        a.memcpyDtoH(block, host, 64, 0);
        a.memcpyDtoD(block, block, 32);
        a.memcpyHtoDRect(host, 0, 0, 8, block, 0, 0, 8, 8, 2);
        a.memcpyDtoHRect(block, 0, 0, 8, host, 0, 0, 8, 8, 2);
    };
    const auto timing = [](GPUCUDAApi& a) {
        a.timeBetweenEvents(a.createEvent(false), a.createEvent(false));
    };
    // The armed push failure must not be used up by releaseContext, as the row expects the error
    // from acquireContext.
    const auto park = [](GPUCUDAApi& a) {
        uint64_t key = 0;
        a.releaseContext(&key);
        a.acquireContext(key);
    };
    const auto release = [](GPUCUDAApi& a) {
        uint64_t key = 0;
        a.releaseContext(&key);
    };
    const auto destroy = [](GPUCUDAApi& a) { a.destroyContext(); };
    const auto stream = [](GPUCUDAApi& a) { a.destroyStream(a.createStream()); };
    const auto sync = [](GPUCUDAApi& a) { a.synchronize(); };

    // The same driver function can appear under several operations, and the operation and tag
    // together tell the call sites apart. For example, cuMemGetInfo_v2 in getDeviceMemory has tag
    // 5 when a temporary context was made and tag 3 when the thread's own context on that device
    // is used.
    const FailureCase cases[] = {
        {"cuInit", "init", init, false, 127, "1", false},
        {"cuDeviceGetCount", "init", init, false, 127, "2", false},
        {"cuDeviceGet", "init", init, false, 0, "3", false},
        {"cuDeviceGetName", "init", init, false, 0, "4", false},
        {"cuDeviceGetAttribute", "init", init, false, 0, "5", false},
        {"cuDeviceGet", "createContext", create, false, 1, "1", false},
        {"cuDeviceGetAttribute", "createContext", create, false, 1, "3", false},
        {"cuCtxCreate_v4", "createContext", create, false, 1, "4", false},
        {"cuModuleLoadData", "createContext", create, false, 1, "5", false},
        {"cuDeviceGet", "getDeviceMemory", memory, false, 1, "1", false},
        {"cuDeviceTotalMem_v2", "getDeviceMemory", memory, false, 1, "2", false},
        {"cuCtxCreate_v4", "getDeviceMemory", memory, false, 1, "4", false},
        {"cuMemGetInfo_v2", "getDeviceMemory", memory, false, 1, "5", false},
        {"cuCtxDestroy_v2", "getDeviceMemory", memory, false, 1, "6", true},
        {"cuMemGetInfo_v2", "getDeviceMemory", memory, true, 1, "3", false},
        {"cuStreamCreate", "createStream", stream, true, 1, "none", false},
        {"cuStreamDestroy_v2", "destroyStream", stream, true, 1, "none", false},
        {"cuCtxSynchronize", "synchronize", sync, true, 1, "none", false},
        {"cuEventCreate", "createEvent", event, true, 1, "EC", false},
        {"cuEventRecord", "createEvent", event, true, 1, "ER", false},
        {"cuStreamWaitEvent", "waitAndDestroyEvent", event, true, 1, "W", false},
        {"cuEventDestroy_v2", "waitAndDestroyEvent", event, true, 1, "D", false},
        {"cuMemFree_v2", "freeGPU", freeBlock, true, 1, "none", false},
        {"cuMemcpyHtoD_v2", "memcpyHtoD", copies, true, 1, "none", false},
        {"cuMemcpyDtoH_v2", "memcpyDtoH", copies, true, 1, "none", false},
        {"cuMemcpyDtoD_v2", "memcpyDtoD", copies, true, 1, "none", false},
        {"cuMemcpy2D_v2", "memcpyHtoDRect", copies, true, 1, "none", false},
        {"cuEventElapsedTime_v2", "timeBetweenEvents", timing, true, 1, "none", false},
        {"cuCtxPopCurrent_v2", "releaseContext", release, true, 1, "none", false},
        {"cuCtxPushCurrent_v2", "acquireContext", park, true, 1, "none", false},
        {"cuModuleUnload", "destroyContext", destroy, true, 1, "1", true},
        {"cuCtxDestroy_v2", "destroyContext", destroy, true, 1, "2", true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " / " + c.function);
        {
            // Each row gets its own interface, so a state damaged by one failure cannot reach the
            // next row. The inner block destroys it before the live objects are counted.
            auto tested = std::make_unique<GPUCUDAApi>();
            tested->init();
            if (c.withContext) tested->createContext(1, false);
            // Armed only after init and createContext, which call some of the same driver
            // functions and would otherwise take the failure themselves.
            driver.failCall(c.function, kRefused);
            reports.text.clear();
            const GPUError error = caught([&] { c.action(*tested); });
            EXPECT_EQ(error.kind(), gekNativeError);
            EXPECT_EQ(error.device(), c.device);
            EXPECT_FALSE(error.isOpenCL());
            EXPECT_EQ(error.nativeResult(), kRefused);
            EXPECT_EQ(lastDetail(), c.detail);
            EXPECT_NE(reports.text.find(std::string("in GPUCUDAApi::") + c.operation + "(.)"),
                      std::string::npos)
                << reports.text;

            // The thread gives up what it still holds; another thread's calls
            // complete, so no lock was left held.
            try {
                // In some rows the thread holds no context by now, for instance after a failed
                // createContext, so a GPUError from here is no failure of the test.
                tested->destroyContext();
            } catch (const GPUError&) {
            }
            onOtherThread([&] {
                tested->createContext(0, false);
                tested->destroyContext();
            });
            if (!c.driverKeepsObject) EXPECT_TRUE(driver.currentStack().empty());
        }  // the interface's destructor destroys a parked context
        if (!c.driverKeepsObject) {
            EXPECT_EQ(driver.liveContexts(), 0);
            EXPECT_EQ(driver.liveModules(), 0);
        }
        // Throws away what refused destructions left in the fake, so that the next row starts
        // counting from zero.
        driver.contexts.clear();
        driver.modules.clear();
        driver.stacks.clear();
    }
}

TEST_F(GPUCUDAApiTest, RefusingProviderUndoesTheWholeContext) {
    struct Case {
        TestKernelProvider::Refusal refusal;
        GPUErrorKind kind;
    };
    // The three refusals come at different stages: getModuleImage returns false, getModuleImage
    // succeeds with size 0, or onModuleLoaded returns false after the module was loaded. Each has
    // its own error kind, but all must leave no context, module or stack entry.
    const Case cases[] = {
        {TestKernelProvider::Refusal::noImage, gekGetModuleFailed},
        {TestKernelProvider::Refusal::emptyImage, gekNoSourceToLoad},
        {TestKernelProvider::Refusal::moduleRefused, gekInitThreadDataFailed},
    };
    for (const Case& c : cases) {
        TestKernelProvider::refusal = c.refusal;
        // Without this, the last event checked below could come from an earlier round.
        TestKernelProvider::clearEvents();
        const GPUError error = caught([&] { api.createContext(1, false); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.device(), 1);
        EXPECT_EQ(api.contextCount(), 0);
        EXPECT_EQ(driver.liveContexts(), 0);
        EXPECT_EQ(driver.liveModules(), 0);
        EXPECT_TRUE(driver.currentStack().empty());
        EXPECT_EQ(TestKernelProvider::events().back(), "onContextDestroyed");
    }
    // The thread can try again.
    TestKernelProvider::refusal = TestKernelProvider::Refusal::none;
    api.createContext(1, false);
    EXPECT_EQ(api.getCurrentDeviceNumber(), 1);
    EXPECT_EQ(api.getMaxWorkGroupSize(), 512u);
    EXPECT_EQ(api.getDeviceVersion(), 520u);
    api.destroyContext();
}

TEST_F(GPUCUDAApiTest, ContextParkedByOneThreadIsReacquiredByAnother) {
    uint64_t key = 0;
    uint64_t block = 0;
    // The thread ends while its context is parked. The context and the block in it live on in the
    // interface and are reached through the key alone.
    onOtherThread([&] {
        api.createContext(0, false);
        block = api.mallocGPU(32);
        api.releaseContext(&key);
        EXPECT_EQ(api.mallocGPU(16), 0u);  // the thread has no context now
    });
    ASSERT_NE(key, 0u);
    EXPECT_TRUE(driver.currentStack().empty());
    api.acquireContext(key);
    EXPECT_EQ(api.getCurrentDeviceNumber(), 0);
    const char data[4] = {1, 2, 3, 4};
    api.memcpyHtoD(data, block, 4, 0);
    // The key is taken: nobody else can acquire it meanwhile.
    onOtherThread([&] {
        const GPUError taken = caught([&] { api.acquireContext(key); });
        EXPECT_EQ(taken.kind(), gekInvalidGPUContext);
        // The context is on device 0, yet the error for a key that is already taken carries 127.
        EXPECT_EQ(taken.device(), 127);
        EXPECT_EQ(caught([&] { api.synchronize(); }).kind(), gekThreadIsNotInitialized);
    });
    EXPECT_EQ(caught([&] { api.createContext(1, false); }).kind(), gekAlreadyInitialized);
    // The last event is still the attach of this thread's acquireContext, so neither the other
    // thread's failed acquire nor the refused createContext called the provider.
    const auto events = TestKernelProvider::events();
    EXPECT_EQ(events.back(), "attach");
    api.freeGPU(block);
    api.destroyContext();
    EXPECT_EQ(driver.liveContexts(), 0);
}

// An illegal address (700) is a failure of copies, synchronisation,
// allocation and events; it is accepted only where the work is being thrown
// away, and the broken context is destroyed at release instead of parked.
TEST_F(GPUCUDAApiTest, IllegalAddressCountsAsSuccessOnlyWhenFreeing) {
    api.createContext(0, false);
    const uint64_t block = api.mallocGPU(64);
    char host[64] = {};
    // Each of these must throw with 700 unchanged. The context stays usable for the next entry
    // because the fake only answers with the code and breaks nothing.
    const std::pair<const char*, std::function<void()>> rejecting[] = {
        {"cuMemcpyHtoD_v2", [&] { api.memcpyHtoD(host, block, 8, 0); }},
        {"cuMemcpyDtoD_v2", [&] { api.memcpyDtoD(block, block, 8); }},
        {"cuCtxSynchronize", [&] { api.synchronize(); }},
        {"cuEventCreate", [&] { api.createEvent(true); }},
    };
    for (const auto& [function, work] : rejecting) {
        driver.failCall(function, kIllegalAddress);
        EXPECT_EQ(caught(work).nativeResult(), kIllegalAddress) << function;
    }
    resetGpuAllocationTable();
    UpdateMallocGPUStats(0, 0x1, block, 64);  // stands for the record of the block
    driver.failCall("cuMemFree_v2", kIllegalAddress);
    EXPECT_NO_THROW(api.freeGPU(block));

    // Starts at 1 so that the 0 checked below proves that releaseContext wrote it.
    uint64_t key = 1;
    api.releaseContext(&key);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(api.contextCount(), 0);
    EXPECT_EQ(driver.liveContexts(), 0);
    EXPECT_TRUE(driver.currentStack().empty());
    resetGpuAllocationTable();
}

TEST_F(GPUCUDAApiTest, AllocationRoundsRecordsAndFailsWithBothLogLines) {
    // The allocation table is reached through free functions and not through the interface, so the
    // test resets it at both ends to keep its records apart from those of other tests.
    resetGpuAllocationTable();
    EXPECT_EQ(api.mallocGPU(16), 0u);  // no context: reported, not thrown
    EXPECT_NE(reports.text.find("gekThreadIsNotInitialized"), std::string::npos);
    api.createContext(0, false);
    driver.clearCalls();
    // A size of zero gives address 0 without a single driver call.
    EXPECT_EQ(api.mallocGPU(0), 0u);
    EXPECT_TRUE(driver.calls().empty());

    // The driver gets the rounded size of 16 bytes, while the record keeps the requested size of
    // 1. After freeing, the record's size is -1.
    const uint64_t block = api.mallocGPU(1);
    EXPECT_EQ(driver.readDevice(block, 16).size(), 16u);  // rounded up to 16 bytes
    const GpuAllocationRecord record = gpuAllocationRecord(0, 0);
    EXPECT_EQ(record.address, block);
    EXPECT_EQ(record.size, 1);
    api.freeGPU(block);
    EXPECT_EQ(gpuAllocationRecord(0, 0).size, -1);

    CapturedErrorLog log;
    driver.failCall("cuMemAlloc_v2", kIllegalAddress);
    EXPECT_EQ(caught([&] { api.mallocGPU(64); }).nativeResult(), kIllegalAddress);
    EXPECT_NE(log.text().find("GPU error at Fake Board (0): an illegal memory access was "
                              "encountered (700)\nGPU failed to allocate the requested amount of "
                              "memory.\nTry to reduce the amount of used GPU memory in "
                              "Preferences > Performance.\n"),
              std::string::npos)
        << log.text();
    driver.clearCalls();
    // The next multiple of 16 above the largest 64-bit value is 2^64, which wraps to 0. The
    // request has to be refused with result 2, out of memory, before cuMemAlloc_v2 is reached.
    EXPECT_EQ(caught([&] { api.mallocGPU(~uint64_t(0)); }).nativeResult(), 2);
    EXPECT_EQ(driver.callCount("cuMemAlloc_v2"), 0);
    api.destroyContext();
    resetGpuAllocationTable();
}

TEST_F(GPUCUDAApiTest, CopiesMoveTheRightBytesAndTrackSynchronisation) {
    api.createContext(0, false);
    const uint64_t a = api.mallocGPU(64);
    const uint64_t b = api.mallocGPU(64);
    const std::vector<uint8_t> pattern = {1, 2, 3, 4, 5, 6, 7, 8};
    // The last argument is the offset into device memory, so bytes 8 to 15 of the first block
    // become 1 to 8. The 16-byte device copy carries them to the same place in the second block,
    // and reading 4 bytes from offset 10 gives 3, 4, 5, 6.
    api.memcpyHtoD(pattern.data(), a, 8, 8);
    api.memcpyDtoD(a, b, 16);  // from the first to the second
    EXPECT_EQ(driver.readDevice(b + 8, 8), pattern);
    uint8_t back[4] = {};
    api.memcpyDtoH(b, back, 4, 10);
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(back[3], 6);

    // A 2 x 2 window of a 4-byte-pitch host image to a 3-byte-pitch device image.
    const uint8_t image[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    // The window starts at column 1 of row 0 and holds 11, 12 and 15, 16. It lands at column 0 of
    // row 1 with pitch 3, so at offsets 3 and 6; offset 5 lies between the rows and keeps its 0.
    api.memcpyHtoDRect(image, 1, 0, 4, a, 0, 1, 3, 2, 2);
    EXPECT_EQ(driver.readDevice(a + 3, 5), (std::vector<uint8_t>{11, 12, 0, 15, 16}));
    uint8_t out[8] = {};
    // Reads the same window back to column 2 of a 4-byte-pitch image, so 11, 12 go to offsets 2
    // and 3, and 15, 16 to offsets 6 and 7.
    api.memcpyDtoHRect(a, 0, 1, 3, out, 2, 0, 4, 2, 2);
    EXPECT_EQ(out[2], 11);
    EXPECT_EQ(out[7], 16);

    // Without a stream the copies finish; on a stream the next
    // ensureSynchronized waits.
    driver.clearCalls();
    api.ensureSynchronized();
    EXPECT_EQ(driver.callCount("cuCtxSynchronize"), 0);
    const uint64_t stream = api.createStream();
    api.setCurrentStream(stream);
    api.memcpyHtoD(pattern.data(), a, 8, 0);
    EXPECT_EQ(driver.callCount("cuMemcpyHtoDAsync_v2"), 1);
    // The first call waits and clears the pending state, so the second makes no driver call.
    // markAsNotSynchronized sets the state again, which brings the count to 2.
    api.ensureSynchronized();
    api.ensureSynchronized();
    EXPECT_EQ(driver.callCount("cuCtxSynchronize"), 1);
    api.markAsNotSynchronized();
    api.ensureSynchronized();
    EXPECT_EQ(driver.callCount("cuCtxSynchronize"), 2);
    EXPECT_EQ(api.getCurrentStream(), stream);
    // Destroying the stream in use also resets the current stream to 0, so later copies do not
    // name a dead handle.
    api.destroyStream(stream);
    EXPECT_EQ(api.getCurrentStream(), 0u);

    uint64_t event = api.createEvent(true);
    api.waitAndDestroyEvent(event);
    EXPECT_EQ(event, 0u);
    EXPECT_EQ(driver.liveEvents(), 0);
    api.freeGPU(a);
    api.freeGPU(b);
    api.destroyContext();
}

TEST_F(GPUCUDAApiTest, OlderDriverEntriesAreUsedWhenTheNewOnesAreMissing) {
    // The entries vanish after SetUp has run init, so the choice between new and old ones has to
    // be made later than init.
    driver.useOlderDriverEntries();
    api.createContext(0, false);
    EXPECT_EQ(driver.callCount("cuCtxCreate_v2"), 1);
    driver.elapsedMilliseconds = 2.5f;
    const uint64_t start = api.createEvent(false);
    const uint64_t end = api.createEvent(false);
    // The driver reports milliseconds as a float and the interface returns whole microseconds, so
    // 2.5 becomes 2500.
    EXPECT_EQ(api.timeBetweenEvents(start, end), 2500);
    EXPECT_EQ(driver.callCount("cuEventElapsedTime"), 1);
    api.destroyEvent(start);
    api.destroyEvent(end);
    api.destroyContext();
}

TEST_F(GPUCUDAApiTest, ErrorTextsComeFromTheDriverOrTheOldTable) {
    EXPECT_STREQ(api.getErrorString(700), "an illegal memory access was encountered");
    // A failed text lookup gives a fixed string and does not throw, since the text is needed while
    // another error is being reported.
    driver.failCall("cuGetErrorString", kRefused);
    EXPECT_STREQ(api.getErrorString(700), "Failed to obtain error description string");
    // For this version the texts come from a fixed table: result 2 reads "Out of memory" there,
    // but "out of memory" from the driver. Codes that the table lacks give "Unknown error".
    driver.driverVersion = 5050;
    EXPECT_STREQ(api.getErrorString(709),
                 "The context current to the calling thread has been destroyed or is a primary "
                 "context which has not yet been initialized");
    EXPECT_STREQ(api.getErrorString(2), "Out of memory");
    EXPECT_STREQ(api.getErrorString(12345), "Unknown error");
}

TEST_F(GPUCUDAApiTest, MemoryOfAnotherDeviceUsesATemporaryContext) {
    api.createContext(0, false);
    // The temporary context must be popped and destroyed again, so the thread's stack has to match
    // this copy afterwards and only its own context may be alive.
    const auto own = driver.currentStack();
    uint64_t total = 0, free = 0;
    api.getDeviceMemory(1, &total, &free);
    EXPECT_EQ(total, 4000000000u);
    EXPECT_EQ(free, 3000000000u);
    EXPECT_EQ(driver.currentStack(), own);
    EXPECT_EQ(driver.liveContexts(), 1);
    driver.clearCalls();
    // Asking for the device of the current context must not create another one.
    api.getDeviceMemory(0, &total, &free);
    EXPECT_EQ(free, 6000000000u);
    EXPECT_EQ(driver.callCount("cuCtxCreate_v4"), 0);
    api.destroyContext();
}

TEST_F(GPUCUDAApiTest, ProvidersDropTheirTablesBeforeTheModulesAreUnloaded) {
    // With the registration made by the provider's constructor there are three rows, so one
    // context loads three modules.
    registerCUDAKernelProvider(provider.row);
    registerCUDAKernelProvider(provider.row);
    api.createContext(0, false);
    EXPECT_EQ(driver.liveModules(), 3);
    // The probe is a plain function pointer, so its lambda cannot capture anything and has to
    // reach the driver and the counter through statics.
    static FakeCudaDriver* seen = nullptr;
    static int unloadsBefore = -1;
    seen = &driver;
    TestKernelProvider::onDestroyedProbe = [] {
        // Keeps the highest number of unloads seen at any notification. A final 0 means that every
        // provider was told before the first unload, while -1 would mean that the probe never ran.
        unloadsBefore = std::max(unloadsBefore, seen->callCount("cuModuleUnload"));
    };
    TestKernelProvider::clearEvents();
    api.destroyContext();
    EXPECT_EQ(unloadsBefore, 0);
    EXPECT_EQ(TestKernelProvider::events(), std::vector<std::string>(3, "onContextDestroyed"));
    EXPECT_EQ(driver.callCount("cuModuleUnload"), 3);
    EXPECT_EQ(driver.liveModules(), 0);
}

TEST_F(GPUCUDAApiTest, PinnedMemory) {
    // This report ends in empty brackets, which lastDetail returns as an empty string.
    EXPECT_EQ(caught([&] { api.freePinned(nullptr); }).kind(), gekFreePinnedWithoutAlloc);
    EXPECT_EQ(lastDetail(), "");
    void* block = api.mallocPinned(100);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(driver.currentStack().empty());
    api.freePinned(block);
    EXPECT_EQ(driver.liveHostBlocks(), 0);

    driver.failCall("cuMemHostAlloc", kRefused);
    EXPECT_EQ(api.mallocPinned(100), nullptr);
    EXPECT_EQ(lastDetail(), "4");
    // Here the block has already been allocated when the pop fails, so mallocPinned has to give it
    // back before returning null.
    driver.failCall("cuCtxPopCurrent_v2", kRefused);
    EXPECT_EQ(api.mallocPinned(100), nullptr);
    EXPECT_EQ(lastDetail(), "5");
    EXPECT_EQ(driver.liveHostBlocks(), 0);
    // The refused pop left its context on the fake's stack; clearing it lets the last check of
    // this test start from an empty one.
    driver.stacks.clear();

    alignas(4096) static char page[4096];
    EXPECT_TRUE(api.pinMemory(page, sizeof page));
    api.unpinMemory(page);
    // A refused registration is answered with false alone, so the report text has to stay empty.
    reports.text.clear();
    driver.failCall("cuMemHostRegister_v2", kRefused);
    EXPECT_FALSE(api.pinMemory(page, sizeof page));
    EXPECT_EQ(reports.text, "");
    EXPECT_TRUE(driver.currentStack().empty());
}

TEST_F(GPUCUDAApiTest, MoreThanThirtyTwoContextsAreRefused) {
    for (int i = 0; i < GPUCUDAApi::kMaxContexts; ++i) {
        // Parked contexts still count towards the limit. The keys are dropped on purpose, and the
        // interface's destructor destroys the contexts.
        onOtherThread([&] {
            api.createContext(0, false);
            uint64_t key = 0;
            api.releaseContext(&key);
        });
    }
    EXPECT_EQ(caught([&] { api.createContext(0, false); }).kind(), gekNotSupported);
    EXPECT_EQ(api.contextCount(), GPUCUDAApi::kMaxContexts);
    EXPECT_EQ(driver.liveContexts(), GPUCUDAApi::kMaxContexts);
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// Asks, from inside a report (the driver text is looked up while the message
// is formatted), whether another thread can take the interface's lock.
class LockProbingApi : public GPUCUDAApi {
public:
    const char* getErrorString(int16_t result) override {
        // The probe needs a thread of its own, because a recursive lock would let the reporting
        // thread in again and prove nothing. contextCount serves as the call that takes the lock.
        auto probe = std::async(std::launch::async, [this] { return contextCount(); });
        lockFreeDuringReport = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return GPUCUDAApi::getErrorString(result);
    }
    // Reset before each case and set only during a report, so a case that reports nothing fails as
    // well.
    bool lockFreeDuringReport = false;
};

TEST(GPUCUDAApiLocking, NoReportIsMadeWhileTheInterfaceLockIsHeld) {
    FakeCudaDriver driver;
    CapturedReports reports;
    LockProbingApi api;
    ScopedApiEntry entry(0, &api);
    api.init();
    // The first and last cases throw and need a catch, while mallocPinned reports its failure and
    // returns null.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"cuCtxPushCurrent_v2",
         [&] {
             api.createContext(0, false);
             uint64_t key = 0;
             api.releaseContext(&key);
             try {
                 api.acquireContext(key);
             } catch (const GPUError&) {
             }
         }},
        {"cuMemHostAlloc", [&] { api.mallocPinned(64); }},
        {"cuMemFreeHost",
         [&] {
             try {
                 api.freePinned(api.mallocPinned(64));
             } catch (const GPUError&) {
             }
         }},
    };
    for (const auto& [function, work] : cases) {
        api.lockFreeDuringReport = false;
        driver.failCall(function, 999);
        work();
        EXPECT_TRUE(api.lockFreeDuringReport) << function;
    }
}

TEST(GPUCUDAApiDeviceTest, BaseTestWritesTheHeaderAndNameAndProvesAContext) {
    FakeCudaDriver driver;
    driver.devices.push_back({"Other Board", 5, 2, 4000000000, 3000000000, 512});
    GPUCUDAApi api;
    ScopedApiEntry entry(0, &api);
    api.init();
    std::string log;
    // The error line is written through this target, while the header and name go to the string
    // passed to testDevice. Both are the same string here, so the test sees the lines in order.
    setGpuDetectionLogTarget(&log);
    EXPECT_TRUE(api.testDevice(1, &log));
    EXPECT_EQ(log, "Checking CUDA GPU #2:\nGPU device name is: Other Board\n");
    EXPECT_EQ(driver.liveContexts(), 0);  // the temporary context is gone again

    log.clear();
    // The failure strikes the temporary context of getDeviceMemory, so testDevice returns false
    // and the log gains one line with tag 4. Device numbers are logged from 1 in the header but
    // from 0 in the error line.
    driver.failCall("cuCtxCreate_v4", 2);
    EXPECT_FALSE(api.testDevice(0, &log));
    EXPECT_EQ(log,
              "Checking CUDA GPU #1:\nGPU device name is: Fake Board\nGPU error at Fake Board (0): "
              "out of memory (2) in GPUCUDAApi::getDeviceMemory(.) [4]\n");
    EXPECT_FALSE(api.testDevice(7, nullptr));
    // The target points to a local string, so it must be cleared before that string goes out of
    // scope.
    setGpuDetectionLogTarget(nullptr);
}

}  // namespace
}  // namespace lumora
