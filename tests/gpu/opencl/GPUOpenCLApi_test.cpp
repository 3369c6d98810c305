/*
 * Exercises GPUOCLApi against the portable OpenCL runtime: device queries, copies, launches,
 * moving a context between threads, pinned host ranges, error reports and program builds. The
 * fixture sets a device policy, constructs the interface, registers a test program and runs
 * init(); most tests then create a context, whose creation builds the program. Tests that count
 * driver calls or change what the device reports install a DriverShim first and then reopen the
 * interface, which must be initialised again. The last test leaves the fixture aside and creates
 * contexts on three threads from the built-in images.
 */
#include "gpu/opencl/GPUOpenCLApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "gpu/GpuAllocationTable.h"
#include "gpu/GpuTestSupport.h"
#include "gpu/images/KernelImageCache.h"
#include "gpu/opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

using test::DriverShim;
using test::ScopedDevicePolicy;
using test::TestProgramProvider;

// The device number carried by errors that belong to no device; reports print it as "? (127)".
constexpr uint8_t kOpenClNoDevice = 127;

// Runs the body and returns the GPUError it throws, so that a test can check its fields. Other
// exception types pass through. When nothing is thrown the test is marked as failed but goes on,
// with a placeholder error as the result.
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
        // Skipping leaves SetUp at once. The test body is not run but TearDown still is, with all
        // three pointers null.
        if (!reason.empty()) GTEST_SKIP() << reason;
        // The policy is in place before the interface is constructed, and the program is
        // registered before init().
        policy_ = std::make_unique<ScopedDevicePolicy>(policy());
        api_ = std::make_unique<GPUOCLApi>();
        provider_ = std::make_unique<TestProgramProvider>(api_.get());
        api_->init();
    }

    void TearDown() override {
        // Destroyed first, while the interface it belongs to still exists. The policy goes last,
        // so that it covers the interface's whole life.
        dropOwnContext();
        api_.reset();
        provider_.reset();
        policy_.reset();
    }

    // Called from SetUp rather than a constructor, so an override in a derived fixture takes
    // effect.
    virtual OpenClDevicePolicy policy() { return poclDevicePolicy(); }

    // A new interface that takes the driver table as it stands now (a shim
    // installed by the test), with or without the test program.
    void reopen(bool withProgram) {
        dropOwnContext();
        // Dropped even when no new one follows, so that reopen(false) leaves no test program
        // registered.
        provider_.reset();
        // init() is left to the test, which can still change the shim before it. The old interface
        // is destroyed only after the new one has been constructed.
        api_ = std::make_unique<GPUOCLApi>();
        if (withProgram) provider_ = std::make_unique<TestProgramProvider>(api_.get());
    }

    void dropOwnContext() {
        // The null check serves skipped tests, and the ownership check serves tests that never
        // created a context or lost it on the way.
        if (api_ != nullptr && api_->ownsContext()) api_->destroyContext();
    }

    // `count` is in elements of 4 bytes: 64 elements read 256 bytes from the start of the buffer.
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
    // The expected answer has all 64 bits set, so it must not be taken for an amount of memory.
    EXPECT_EQ(free, ~uint64_t(0));
    EXPECT_EQ(api_->getApiKind(), 1);

    CapturedReports reports;
    // A second init() throws instead of being ignored.
    const GPUError again = errorOf([&] { api_->init(); });
    EXPECT_EQ(again.kind(), gekAlreadyInitialized);
    EXPECT_TRUE(again.isOpenCL());
    // The error carries the index that was asked for, even though there is no such device.
    const GPUError badDevice = errorOf([&] { api_->getDeviceMemory(20, &total, &free); });
    EXPECT_EQ(badDevice.kind(), gekInvalidDeviceRequested);
    EXPECT_EQ(badDevice.device(), 20);
}

TEST_F(OpenClApiTest, CopiesMoveDataBothWaysAndTrackTheSynchronisedFlag) {
    api_->createContext(0, false);
    const size_t count = 64;
    std::vector<int32_t> values(count);
    // The values run from 100 to 163, so a buffer left at zero cannot pass the comparison.
    std::iota(values.begin(), values.end(), 100);
    const uint64_t a = api_->mallocGPU(count * 4);
    const uint64_t b = api_->mallocGPU(count * 4);
    api_->memcpyHtoD(values.data(), a, count * 4, 0);
    // The data goes host to a, a to b and b to host, so the comparison covers all three kinds of
    // copy.
    api_->memcpyDtoD(a, b, count * 4);
    api_->ensureSynchronized();
    EXPECT_EQ(download(b, count), values);

    // Offsets on both sides.
    const int32_t seven = 7;
    // The last argument is an offset in bytes into the device buffer: 8 is element 2, which held
    // 102 until now. The host side is a single integer in both calls, so the offset cannot apply
    // there.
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
    // The 64 host bytes hold 1 to 64 and never 0, so a byte written outside the target rectangle
    // shows up against the zeroed buffer.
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
            // Maps a device position back to its source, one row up and two columns left. Device
            // (4, 2) comes from host (2, 1), index 1 * 16 + 2 = 18, and must hold 19.
            const uint8_t expected = inside ? host[(y - 1) * pitch + (x - 2)] : 0;
            EXPECT_EQ(got[y * pitch + x], expected) << x << "," << y;
        }
    }
    // And back: device (4, 2) to host (0, 0) with another pitch.
    std::vector<uint8_t> out(8 * 2, 0);
    api_->memcpyDtoHRect(device, 4, 2, pitch, out.data(), 0, 0, 8, 3, 2);
    EXPECT_EQ(out[0], host[1 * pitch + 2]);
    // Row 1, column 2 of the output is device (6, 3), which came from host (4, 2), index 36, and
    // holds 37. out[3], just past the 3-byte width, must stay 0.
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
    // The order matters: globalSize puts 3 * 256 = 768 in element 0, and addOne then raises it to
    // 769. Element 767 belongs to the last work item, so its 1 shows that the launch covered the
    // whole range.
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
    // Detaches the context from this thread and stores the key by which another thread can take it
    // over.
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
        // Parks the context again and writes a new value to the shared key, so the main thread
        // must use the key only after join().
        api_->releaseContext(&key);
    });
    // Joining also makes the worker's writes to `seen` and `key` visible here.
    other.join();
    EXPECT_EQ(seen, std::vector<int32_t>(256, 1));

    // The parker has neither the context nor the kernel table any more.
    CapturedReports reports;
    // Both calls below must fail on this thread, although the context itself is still alive and
    // parked.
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

    // Uses the key written by the worker's release. The buffer is still valid, as it belongs to
    // the context and not to a thread.
    api_->acquireContext(key);
    api_->freeGPU(buffer);
    // This thread already holds the context again, and that is what the error names, not the used
    // key.
    const GPUError unknownKey = errorOf([&] { api_->acquireContext(key); });
    EXPECT_EQ(unknownKey.kind(), gekAlreadyInitialized);
}

TEST_F(OpenClApiTest, ZeroByteAllocationIsLeftToTheDriverWhichRefusesIt) {
    api_->createContext(0, false);
    ScopedApiEntry entry(kGpuApiOpenCl, api_.get());
    CapturedErrorLog log;
    const GPUError error = errorOf([&] { api_->mallocGPU(0); });
    EXPECT_EQ(error.kind(), gekNativeError);
    // The driver's own code is kept in the error next to the general kind gekNativeError.
    EXPECT_EQ(error.nativeResult(), CL_INVALID_BUFFER_SIZE);
    EXPECT_EQ(error.device(), 0);
    const std::string text = log.text();
    char name[GPUApi::kDeviceNameSize];
    api_->getDeviceName(0, name, false);
    // Driver errors name the device by its board name, unlike internal errors, which say 'OpenCL
    // device #0'. The log is searched rather than compared as a whole.
    EXPECT_NE(
        text.find(std::string("GPU error at ") + name + " (0): CL_INVALID_BUFFER_SIZE (-61)\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("GPU failed to allocate the requested amount of memory.\nTry to reduce "
                        "the amount of used GPU memory in Preferences > Performance."),
              std::string::npos)
        << text;
}

// ---- pinned host ranges ----

TEST_F(OpenClApiTest, PinnedPathIsChosenByTheWholeCopyNotItsStart) {
    // The shim has to exist before reopen(), because the interface takes the driver table when it
    // is constructed.
    DriverShim shim;
    reopen(true);
    api_->init();
    api_->createContext(0, false);
    // Only the first 4096 of the 4352 bytes get pinned. The last 256 let a copy cross the end of
    // the range and still stay in valid memory.
    std::vector<uint8_t> block(4096 + 256);
    std::iota(block.begin(), block.end(), uint8_t(3));
    ASSERT_TRUE(api_->pinMemory(block.data(), 4096));
    const uint64_t device = api_->mallocGPU(4096);
    std::vector<uint8_t> got(512);

    // Drops the calls made while setting up, so that the counts below belong to the copies alone.
    shim.resetCounts();
    // From inside the range: a device-side copy at the difference of the
    // addresses, then a wait.
    api_->memcpyHtoD(block.data() + 4000, device, 96, 0);
    EXPECT_EQ(shim.calls("clEnqueueCopyBuffer"), 1);
    EXPECT_EQ(shim.calls("clFinish"), 1);
    EXPECT_EQ(shim.calls("clEnqueueWriteBuffer"), 0);
    api_->memcpyDtoH(device, got.data(), 96, 0);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 96, block.begin() + 4000));
    shim.resetCounts();
    // Starts inside the range but ends at 4000 + 200 = 4200, past 4096. The copy above ended
    // exactly at 4096 and still counted as inside.
    api_->memcpyHtoD(block.data() + 4000, device, 200, 0);  // partly outside
    EXPECT_EQ(shim.calls("clEnqueueCopyBuffer"), 0);
    EXPECT_EQ(shim.calls("clEnqueueWriteBuffer"), 1);
    api_->memcpyDtoH(device, got.data(), 200, 0);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 200, block.begin() + 4000));

    // Downloads: into the range through its buffer, across its end plainly.
    shim.resetCounts();
    // Ends exactly at 3900 + 196 = 4096, the last position that still uses the pinned buffer. The
    // next copy ends at 4190 and is an ordinary read.
    api_->memcpyDtoH(device, block.data() + 3900, 196, 0);
    EXPECT_EQ(shim.calls("clEnqueueCopyBuffer"), 1);
    api_->memcpyDtoH(device, block.data() + 3990, 200, 0);
    EXPECT_EQ(shim.calls("clEnqueueReadBuffer"), 1);
    // Byte 4189 lies beyond the pinned range, so this checks that the plain read delivered its
    // tail as well.
    EXPECT_EQ(block[3990 + 199], got[199]);

    // Rectangles: the span from the first to the last byte decides.
    shim.resetCounts();
    // Rows 2 and 3 are touched, and the last byte ends at 3 * 1024 + 8 + 16 = 3096, inside 4096.
    // Starting at row 3 instead, the second row ends at 4120 and the whole copy takes the plain
    // path.
    api_->memcpyHtoDRect(block.data(), 8, 2, 1024, device, 0, 0, 64, 16, 2);  // inside
    EXPECT_EQ(shim.calls("clEnqueueCopyBufferRect"), 1);
    api_->memcpyHtoDRect(block.data(), 8, 3, 1024, device, 0, 0, 64, 16, 2);  // row 4 outside
    EXPECT_EQ(shim.calls("clEnqueueWriteBufferRect"), 1);
    api_->memcpyDtoHRect(device, 0, 0, 64, block.data(), 8, 2, 1024, 16, 2);
    // The counts are not reset between the rectangles, so this is the upload and the download
    // together.
    EXPECT_EQ(shim.calls("clEnqueueCopyBufferRect"), 2);
    api_->memcpyDtoHRect(device, 0, 0, 64, block.data(), 8, 3, 1024, 16, 2);
    EXPECT_EQ(shim.calls("clEnqueueReadBufferRect"), 1);
    api_->memcpyDtoH(device, got.data(), 16, 0);
    // The second upload put row 3 at the start of the device buffer. The first download overwrote
    // that host row and the second put it back, so the two sides must agree again.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16, block.begin() + 3 * 1024 + 8));

    api_->freeGPU(device);
    // Unpinned while `block` still exists, as the vector is freed at the end of the test but the
    // interface lives on until TearDown.
    api_->unpinMemory(block.data());
}

TEST_F(OpenClApiTest, The1025thPinIsRefusedAndTheTableKeptAsItWas) {
    DriverShim shim;
    reopen(false);
    api_->init();
    // Room for 1025 ranges of 4096 bytes that do not overlap, one more than the table takes.
    std::vector<uint8_t> memory(4096 * 1025);
    CapturedReports reports;
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(api_->pinMemory(memory.data() + 4096 * i, 4096));
    // Taken with the table full, as the baseline that shows whether the refused pin leaves a
    // driver object behind.
    const long live = shim.liveObjects();
    EXPECT_FALSE(api_->pinMemory(memory.data() + 4096 * 1024, 4096));
    EXPECT_EQ(api_->pinnedCount(), 1024);
    EXPECT_EQ(shim.liveObjects(), live);  // its buffer was released again
    EXPECT_EQ(reports.text, "");

    // An address inside a range, not at its start, unpins nothing.
    api_->unpinMemory(memory.data() + 100);
    EXPECT_EQ(api_->pinnedCount(), 1024);
    // The exact start address frees one entry, and the pin refused above then succeeds in its
    // place.
    api_->unpinMemory(memory.data());
    EXPECT_EQ(api_->pinnedCount(), 1023);
    EXPECT_TRUE(api_->pinMemory(memory.data() + 4096 * 1024, 4096));
    // 1024 ranges are still pinned here, so the zero below shows that destroying the interface
    // releases their buffers.
    api_.reset();
    EXPECT_EQ(shim.liveObjects(), 0);
}

// Needs neither the fixture nor a working runtime, since init() is never called.
TEST(OpenClApiWithoutInit, PerThreadOperationsNameTheMissingInit) {
    GPUOCLApi api;
    CapturedReports reports;
    const GPUError error = errorOf([&] { api.synchronize(); });
    EXPECT_EQ(error.kind(), gekNotInitialized);
    EXPECT_EQ(error.device(), 127);
    // Without init() the calls fail in different ways: pinMemory returns false and mallocGPU
    // returns 0, both with a report; the two rectangle questions return false without one;
    // synchronize and createContext throw.
    EXPECT_FALSE(api.pinMemory(&reports, 16));
    EXPECT_EQ(api.mallocGPU(16), 0u);
    EXPECT_FALSE(api.getHtoDRectSupported());
    EXPECT_FALSE(api.getDtoHRectSupported());
    EXPECT_EQ(errorOf([&] { api.createContext(3, false); }).device(), 3);
    // Four lines for six calls, as the rectangle questions add none. pinMemory is reported for
    // device 0 and createContext for the device asked for, while the others name no device.
    EXPECT_EQ(reports.text,
              "Internal GPU error at ? (127): gekNotInitialized (2) in GPUOCLApi::synchronize(.)\n"
              "Internal GPU error at 'OpenCL device #0' (0): gekNotInitialized (2) in "
              "GPUOCLApi::pinMemory(.)\n"
              "Internal GPU error at ? (127): gekNotInitialized (2) in GPUOCLApi::mallocGPU(.)\n"
              "Internal GPU error at 'OpenCL device #3' (3): gekNotInitialized (2) in "
              "GPUOCLApi::createContext(.)\n");
}

TEST_F(OpenClApiTest, PageLockedAllocationsAreNotSupported) {
    CapturedReports reports;
    // The allocation reports and returns null, while the matching free reports and throws.
    EXPECT_EQ(api_->mallocPinned(4096), nullptr);
    const GPUError error = errorOf([&] { api_->freePinned(&reports); });
    EXPECT_EQ(error.kind(), gekNotSupported);
    EXPECT_EQ(reports.text,
              "Internal GPU error at ? (127): gekNotSupported (15) in GPUOCLApi::mallocPinned(.)\n"
              "Internal GPU error at ? (127): gekNotSupported (15) in GPUOCLApi::freePinned(.)\n");
}

// ---- launches ----

TEST_F(OpenClApiTest, LaunchesTheDeviceCannotRunAreRefusedBeforeTheDriver) {
    DriverShim shim;
    reopen(true);
    // Set before init(), so that the interface meets the narrowed device from the start.
    test::Disguise narrow;
    narrow.addressBits = 32;  // a device with a 32-bit address space
    shim.setDisguise(narrow);
    api_->init();
    api_->createContext(0, false);
    const uint64_t buffer = api_->mallocGPU(4096);
    // 2^24 groups of 256 items make 2^32, one more than the largest number 32 bits can hold.
    const uint32_t tooWide[3] = {1u << 24, 1, 1};  // 2^32 items with 256-item groups
    const uint32_t block[3] = {256, 1, 1};
    // Twice the largest group size along one axis, which fails the limit per axis. In squareBlock
    // the axes are 256 each, and it is the product, 65536, that is refused.
    const uint32_t hugeBlock[3] = {api_->getMaxWorkGroupSize() * 2, 1, 1};
    const uint32_t one[3] = {1, 1, 1};
    const uint32_t squareBlock[3] = {256, 256, 1};
    shim.resetCounts();
    ScopedApiEntry entry(kGpuApiOpenCl, api_.get());
    CapturedReports reports;
    // The order of the pairs is the order of the three lines expected in the report below.
    const std::pair<const uint32_t*, const uint32_t*> refused[] = {
        {tooWide, block}, {one, hugeBlock}, {one, squareBlock}};
    for (const auto& sizes : refused) {
        const GPUError error = errorOf(
            [&] { TestProgramProvider::launch("addOne", buffer, sizes.first, sizes.second); });
        EXPECT_EQ(error.kind(), gekNativeError);
    }
    // Zero enqueue calls show that the refusals, though they carry driver error codes, were made
    // by the interface itself.
    EXPECT_EQ(shim.calls("clEnqueueNDRangeKernel"), 0);
    char name[GPUApi::kDeviceNameSize];
    api_->getDeviceName(0, name, false);
    const std::string at = std::string("GPU error at ") + name + " (0): ";
    EXPECT_EQ(reports.text,
              at + "CL_INVALID_GLOBAL_WORK_SIZE (-63) in TestProgram::launch(.) [E]\n" + at +
                  "CL_INVALID_WORK_ITEM_SIZE (-55) in TestProgram::launch(.) [E]\n" + at +
                  "CL_INVALID_WORK_GROUP_SIZE (-54) in TestProgram::launch(.) [E]\n");
    api_->freeGPU(buffer);
}

// ---- programs ----

TEST_F(OpenClApiTest, RefusedProgramLeavesTheThreadWithoutContext) {
    CapturedReports reports;
    // The switch is static and outlasts a failed attempt, so it is turned off below before the
    // context is created again.
    TestProgramProvider::setRefuse(true);
    const GPUError error = errorOf([&] { api_->createContext(0, false); });
    EXPECT_EQ(error.kind(), gekInitThreadDataFailed);
    EXPECT_EQ(error.device(), 0);
    EXPECT_FALSE(api_->ownsContext());
    EXPECT_EQ(api_->contextCount(), 0);
    // No kernel table may stay behind for the failed context.
    EXPECT_EQ(TestProgramProvider::tableCount(), 0);
    // Only the creation reports; the destruction of the half-built context
    // does not.
    EXPECT_EQ(reports.text,
              "Internal GPU error at 'OpenCL device #0' (0): gekInitThreadDataFailed (16) in "
              "GPUOCLApi::createContext(.) []\n");
    TestProgramProvider::setRefuse(false);
    // The same interface and thread can create a context after a failure, without another init().
    api_->createContext(0, false);
    EXPECT_EQ(TestProgramProvider::tableCount(), 1);
}

TEST_F(OpenClApiTest, FailedBuildReportsTheStartOfItsLog) {
    DriverShim shim;
    reopen(true);
    api_->init();
    // The undeclared name `nothing` makes the compiler fail. The source is set after init() and
    // still takes effect, since programs are built when a context is created.
    TestProgramProvider::setSource("__kernel void broken(__global int* p) { p[0] = nothing; }\n");
    CapturedReports reports;
    const GPUError error = errorOf([&] { api_->createContext(0, false); });
    EXPECT_EQ(error.kind(), gekNativeError);
    EXPECT_EQ(error.nativeResult(), CL_BUILD_PROGRAM_FAILURE);
    EXPECT_FALSE(api_->ownsContext());
    const std::string head =
        "Internal GPU error at 'OpenCL device #0' (0): gekNativeError (1) in "
        "GPUOCLApi::createContext(.) [";
    ASSERT_EQ(reports.text.compare(0, head.size(), head), 0) << reports.text;
    // The build log's first 50 characters and the mark of a longer text.
    EXPECT_EQ(reports.text.substr(reports.text.size() - 5), "...]\n");
    // The log's wording is up to the compiler, so only the head, the tail and the length are
    // compared: 50 characters of log plus the 5 of "...]\n".
    EXPECT_EQ(reports.text.size(), head.size() + 50 + 5);
    // Destroyed before the check, which shows that the failed creation left no driver object
    // unreleased.
    api_.reset();
    EXPECT_EQ(shim.liveObjects(), 0);
}

TEST_F(OpenClApiTest, ProgramsAlsoBuildFromDeviceBinaries) {
    // The runtime's own binary of the test program, as a build step would
    // produce it.
    api_->createContext(0, false);
    api_->destroyContext();
    std::string binary;
    {
        // Works on the driver table directly, in a context of its own, so that the binary is made
        // independently of the interface's program handling.
        const OpenClDriverTable& cl = api_->driver();
        cl_device_id device = nullptr;
        cl_platform_id platform = nullptr;
        ASSERT_EQ(cl.clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
        ASSERT_EQ(cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
        cl_int r = CL_SUCCESS;
        const cl_context_properties properties[] = {
            CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
        cl_context context =
            cl.clCreateContextFromType(properties, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &r);
        const void* source = nullptr;
        uint64_t length = 0;
        // Hands out the program's source text and its length, which is passed on explicitly
        // instead of relying on a terminating zero.
        TestProgramProvider::row().getBinary(&source, &length);
        const char* text = static_cast<const char*>(source);
        size_t size = length;
        cl_program program = cl.clCreateProgramWithSource(context, 1, &text, &size, &r);
        ASSERT_EQ(cl.clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr), CL_SUCCESS);
        size_t binarySize = 0;
        cl.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof binarySize, &binarySize,
                            nullptr);
        binary.resize(binarySize);
        // CL_PROGRAM_BINARIES expects an array of pointers to fill, so the query gets the address
        // of this one pointer and its size, not the size of the binary.
        unsigned char* out = reinterpret_cast<unsigned char*>(binary.data());
        cl.clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof out, &out, nullptr);
        cl.clReleaseProgram(program);
        cl.clReleaseContext(context);
    }
    OpenClDevicePolicy fromBinary = poclDevicePolicy();
    // With this off, the bytes supplied by the provider are loaded as a device binary rather than
    // compiled.
    fromBinary.programsFromSource = false;
    ScopedDevicePolicy scoped(fromBinary);
    // A std::string carries its length, so zero bytes inside the binary do no harm.
    TestProgramProvider::setSource(binary);
    api_->createContext(0, false);
    const uint64_t buffer = api_->mallocGPU(64 * 4);
    std::vector<int32_t> zeros(64, 0);
    api_->memcpyHtoD(zeros.data(), buffer, 64 * 4, 0);
    const uint32_t grid[3] = {1, 1, 1};
    const uint32_t block[3] = {64, 1, 1};
    TestProgramProvider::launch("addOne", buffer, grid, block);
    api_->ensureSynchronized();
    // One group of 64 items adds one to each zeroed element, which shows that the kernel from the
    // binary really ran.
    EXPECT_EQ(download(buffer, 64), std::vector<int32_t>(64, 1));
    api_->freeGPU(buffer);
}

// Providers over the built-in program images, each unpacked through a cache.
KernelImageCache& filterImages() {
    // One cache for the whole process, built on first use, so the threads of the test below share
    // it.
    static KernelImageCache cache(kOpenClFilterImages);
    return cache;
}
KernelImageCache& motionImages() {
    static KernelImageCache cache(kOpenClMotionImages);
    return cache;
}
// The cache accessor is a template argument, so each instance is a plain function without state
// that can stand in a provider row.
template <KernelImageCache& (*Cache)()>
bool imageOf(const void** binary, uint64_t* length) {
    *binary = Cache().image(0, length);
    // A null image makes the provider answer false instead of passing on an empty program.
    return *binary != nullptr;
}
bool anyDevice(uint8_t) {
    return true;
}
bool acceptProgram(uint8_t, cl_device_id, cl_program) {
    return true;
}
void nothing() {}
void nothingFor(uint64_t) {}

TEST(OpenClBuiltInPrograms, ConcurrentContextsUnpackEachImageOnce) {
    const std::string reason = test::poclSkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    ScopedDevicePolicy policy(poclDevicePolicy());
    const OCLKernelImageProvider rows[2] = {
        {anyDevice, imageOf<filterImages>, acceptProgram, nothing, nothingFor, nothingFor},
        {anyDevice, imageOf<motionImages>, acceptProgram, nothing, nothingFor, nothingFor}};
    // Registered before the interface is initialised, as in the fixture.
    for (const auto& row : rows) registerOCLKernelProvider(row);
    // Emptied so that the contexts below have to unpack. The starting count is read afterwards,
    // and only the difference is checked.
    filterImages().clear();
    motionImages().clear();
    const int before = filterImages().unpackCount() + motionImages().unpackCount();
    {
        // The inner scope destroys the interface before the rows are unregistered.
        GPUOCLApi api;
        api.init();
        constexpr int kThreads = 3;
        std::atomic<int> created{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                api.createContext(0, false);
                // Each thread counts itself and waits until all three have a context, so that none
                // is destroyed before the last is created. An exception thrown by createContext
                // would leave the thread function and end the process.
                ++created;
                while (created.load() < kThreads) std::this_thread::yield();
                api.destroyContext();
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(created.load(), kThreads);
    }
    // Two images unpacked once each make 2; unpacking per context would make 6 with three threads.
    EXPECT_EQ(filterImages().unpackCount() + motionImages().unpackCount() - before, 2);
    for (const auto& row : rows) unregisterOCLKernelProvider(row);
    filterImages().clear();
    motionImages().clear();
}

}  // namespace
}  // namespace lumora
