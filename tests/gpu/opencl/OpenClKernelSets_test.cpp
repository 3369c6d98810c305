// The OpenCL kernel sets on the portable CPU runtime, through the OpenCL GPU
// interface and a counting driver table in front of the real library.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../GpuTestSupport.h"
#include "../KernelSetDispatch.h"
#include "OpenClTestSupport.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/KernelSetTable.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"

namespace lumora {
namespace {

using test::DriverShim;

// Runs the work and hands back the GPUError it throws, so that a test can check kind, device and
// code afterwards. When nothing is thrown the test is marked as failed, and the zero error
// returned lets the caller's remaining checks still run. An exception of another type passes
// through.
GPUError caught(const std::function<void()>& work) {
    try {
        work();
    } catch (GPUError error) {
        return error;
    }
    ADD_FAILURE() << "no GPUError thrown";
    return GPUError(0u);
}

// Joins before it returns, so the work may capture the test's locals by reference. An exception
// that leaves the work ends the whole process, as with any std::thread.
void onOtherThread(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

// The portable runtime's policy with one change: the device must also be a known chip.
OpenClDevicePolicy knownChipsOnly() {
    OpenClDevicePolicy policy = poclDevicePolicy();
    policy.requireKnownChip = true;
    return policy;
}

class OpenClKernelSetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once, but TearDown still runs afterwards; registered_ is then
        // still false and the three pointers are empty.
        if (!test::selectPocl()) GTEST_SKIP() << test::poclSkipReason();
        registerOpenClFilterKernels();
        registerOpenClMotionKernels();
        registered_ = true;
        // The shim goes in before the interface is made and started, so that the interface's
        // driver calls pass through the counting table. The entry comes last because it holds the
        // raw pointer of api_.
        shim_ = std::make_unique<DriverShim>();
        api_ = std::make_unique<GPUOCLApi>();
        entry_ = std::make_unique<ScopedApiEntry>(kGpuApiOpenCl, api_.get());
    }
    void TearDown() override {
        // Taken down in reverse: the entry lets go of the interface before that is destroyed, and
        // the interface may still need the shim's table while it is destroyed.
        entry_.reset();
        api_.reset();
        shim_.reset();
        if (!registered_) return;
        unregisterOpenClFilterKernels();
        unregisterOpenClMotionKernels();
    }
    // Starts the interface; with a disguise the runtime's device answers to
    // another name.
    void start(const test::Disguise* disguise = nullptr) {
        if (disguise != nullptr) shim_->setDisguise(*disguise);
        api_->init();
    }
    FilterKernelSet& filter() { return *kernelSetTable.filter[kGpuApiOpenCl]; }
    MotionKernelSet& motion() { return *kernelSetTable.motion[kGpuApiOpenCl]; }
    // The caller frees the buffer with freeGPU while its context is current; nothing here does it
    // on its own.
    GpuBufferView buffer(uint64_t bytes) { return {api_->mallocGPU(bytes), 0}; }
    // Only view.buffer is passed on, so the second member of the view has no effect on what is
    // read.
    std::vector<float> download(const GpuBufferView& view, size_t count) {
        std::vector<float> values(count);
        api_->memcpyDtoH(view.buffer, values.data(), uint32_t(count * sizeof(float)), 0);
        return values;
    }
    // Gives each noise table its full size, filled with zeros. A thread must do this before
    // computeNoiseMaps, which otherwise refuses with gekNotInitialized.
    void uploadTables() {
        const std::vector<uint8_t> table(kNoiseTableBytes, 0);
        for (int k = 0; k < kNoiseTableCount; ++k) {
            filter().uploadConstantTable(table.data(), k, table.size());
        }
    }
    // The detail of the last report, "none" without one.
    std::string lastDetail() {
        const std::string& text = reports_.text;
        const size_t end = text.rfind(']');
        if (end == std::string::npos) return "none";
        // Searches backwards from the last closing bracket, so earlier reports in the same text
        // don't matter: a report ending in "addArrays(.) [A3]" gives "A3".
        const size_t begin = text.rfind('[', end);
        return text.substr(begin + 1, end - begin - 1);
    }

    // Built with the fixture and thus in force before SetUp picks the device. As the first member
    // it is also destroyed last.
    test::ScopedDevicePolicy policy_{poclDevicePolicy()};
    CapturedReports reports_;
    std::unique_ptr<DriverShim> shim_;
    std::unique_ptr<GPUOCLApi> api_;
    std::unique_ptr<ScopedApiEntry> entry_;
    bool registered_ = false;
};

// Walks both kernel tables and launches each slot by name with invented arguments. A slot's
// argument string has one letter per kernel argument, so its length is the number of
// clSetKernelArg calls a launch must make.
TEST_F(OpenClKernelSetsTest, EveryKernelGetsOneArgumentCallPerSlotTableArgument) {
    start();
    api_->createContext(0, false);
    const GpuBufferView view = buffer(4096);
    uploadTables();
    for (const bool isFilter : {true, false}) {
        const KernelDescription* kernels = isFilter ? kFilterKernels : kMotionKernels;
        const int count = isFilter ? kFilterKernelCount : kMotionKernelCount;
        for (int slot = 0; slot < count; ++slot) {
            SCOPED_TRACE(kernels[slot].name);
            const std::string letters = kernels[slot].arguments;
            std::string passed = letters;
            if (isFilter && std::string(kernels[slot].name) == "computeNoiseMaps") {
                // These trailing arguments are no parameters of the method; the set fills them in
                // from the tables uploaded before the loop. The expected call count below still
                // uses the full string.
                passed.resize(passed.size() - kNoiseTableCount);  // the thread's own tables
            }
            std::vector<test::SetArgument> arguments = test::madeUpArguments(passed);
            // One real buffer stands in for every buffer argument, so that the runtime accepts the
            // handles when they are set.
            for (test::SetArgument& a : arguments) a.buffer = view.buffer;
            // The enqueue is refused, so the made-up sizes never run.
            shim_->resetCounts();
            // Must follow resetCounts, which would also clear the armed failure.
            shim_->failEntry("clEnqueueNDRangeKernel");
            const GPUError error = caught([&] {
                isFilter ? test::launchByName(filter(), kernels[slot].name, {1, 1, 1}, {1, 1, 1},
                                              arguments)
                         : test::launchByName(motion(), kernels[slot].name, {1, 1, 1}, {1, 1, 1},
                                              arguments);
            });
            EXPECT_EQ(shim_->calls("clSetKernelArg"), long(letters.size()));
            EXPECT_EQ(error.kind(), gekNativeError);
            // "E" marks the enqueue as the failing step, which shows that the arguments before it
            // were accepted.
            EXPECT_EQ(lastDetail(), "E");
        }
    }
    api_->freeGPU(view.buffer);
    api_->destroyContext();
}

// The grid counts work groups, while OpenCL wants the total number of work items, so the layer has
// to multiply: 3 groups of 256 make 768 items. The length argument of 1024 is larger on purpose;
// only the number of items run can stop the fill at 768.
TEST_F(OpenClKernelSetsTest, ThreeGroupsOf256RunExactly768WorkItems) {
    start();
    api_->createContext(0, false);
    const GpuBufferView view = buffer(1024 * sizeof(float));
    filter().fillArray({1, 1, 1}, {256, 1, 1}, {view.buffer, 0}, 0.0f, 256);
    // Four groups of 256 clear all 1024 floats, so that a one found later can only come from the
    // next launch.
    filter().fillArray({4, 1, 1}, {256, 1, 1}, view, 0.0f, 1024);
    filter().fillArray({3, 1, 1}, {256, 1, 1}, view, 1.0f, 1024);
    api_->ensureSynchronized();
    const std::vector<float> values = download(view, 1024);
    EXPECT_EQ(std::count(values.begin(), values.end(), 1.0f), 768);
    // The two sides of the border: index 767 is the last item of the third group, and 768 would
    // belong to a fourth.
    EXPECT_EQ(values[767], 1.0f);
    EXPECT_EQ(values[768], 0.0f);
    api_->freeGPU(view.buffer);
    api_->destroyContext();
}

TEST_F(OpenClKernelSetsTest, RefusedArgumentsAndEnqueuesNameTheirStep) {
    start();
    api_->createContext(0, false);
    const GpuBufferView view = buffer(1024);
    // Fails the fourth call. The detail counts arguments from zero, so the report reads "A3".
    shim_->failEntry("clSetKernelArg", 4);
    const GPUError argument = caught([&] {
        filter().addArrays({1, 1, 1}, {16, 1, 1}, view, view, view, 16);
    });
    EXPECT_EQ(argument.kind(), gekNativeError);
    EXPECT_EQ(argument.device(), 0);
    EXPECT_TRUE(argument.isOpenCL());
    EXPECT_EQ(lastDetail(), "A3");
    EXPECT_NE(reports_.text.find("in OpenClFilterKernels::addArrays"), std::string::npos);

    // A table never uploaded: the noise maps refuse to run.
    const float weights[9] = {};
    const GPUError table = caught([&] {
        filter().computeNoiseMaps({1, 1, 1}, {16, 1, 1}, view, view, view, view, view, view,
                                  weights, 0, 16);
    });
    EXPECT_EQ(table.kind(), gekNotInitialized);
    // By the same count from zero, the launch stopped at its 24th argument, the first one that
    // needs a table.
    EXPECT_EQ(lastDetail(), "A23");
    api_->freeGPU(view.buffer);
    api_->destroyContext();
}

TEST_F(OpenClKernelSetsTest, NoiseTablesAreOneBufferEachOfAtMost4112Bytes) {
    start();
    // Taken after start-up but before the context exists, so the last check covers just what the
    // context and its tables created.
    const long objectsWithoutContext = shim_->liveObjects();
    api_->createContext(0, false);
    // One byte more than a table may hold, so that the oversized upload below still points at
    // readable memory.
    const std::vector<uint8_t> bytes(kNoiseTableBytes + 1, 7);
    shim_->resetCounts();
    filter().uploadConstantTable(bytes.data(), 0, kNoiseTableBytes);
    filter().uploadConstantTable(bytes.data(), 0, kNoiseTableBytes);
    // The second upload has the same size and writes into the buffer of the first: one creation,
    // two writes.
    EXPECT_EQ(shim_->calls("clCreateBuffer"), 1);
    EXPECT_EQ(shim_->calls("clEnqueueWriteBuffer"), 2);
    struct Refused {
        int32_t k;
        uint64_t bytes;
        GPUErrorKind kind;
    };
    // One size above the limit, then the indices just outside the valid range of 0 to 2. A refused
    // upload must reach neither clCreateBuffer nor the table's state.
    for (const Refused& r : {Refused{1, kNoiseTableBytes + 1, gekIncorrectSymbolSize},
                             Refused{3, 16, gekUnknownSymbol}, Refused{-1, 16, gekUnknownSymbol}}) {
        const GPUError error =
            caught([&] { filter().uploadConstantTable(bytes.data(), r.k, r.bytes); });
        EXPECT_EQ(error.kind(), r.kind);
        EXPECT_TRUE(error.isOpenCL());
    }
    EXPECT_EQ(shim_->calls("clCreateBuffer"), 1);  // nothing copied
    // A smaller table's buffer gives way to a larger one; each step that
    // fails is named.
    filter().uploadConstantTable(bytes.data(), 2, 16);
    // The shim releases the object even though it reports a failure. The next upload of table 2
    // must therefore not release that handle again, and its first failing step is the creation,
    // "2".
    shim_->failEntry("clReleaseMemObject");
    caught([&] { filter().uploadConstantTable(bytes.data(), 2, kNoiseTableBytes); });
    EXPECT_EQ(lastDetail(), "1");
    shim_->failEntry("clCreateBuffer");
    caught([&] { filter().uploadConstantTable(bytes.data(), 2, kNoiseTableBytes); });
    EXPECT_EQ(lastDetail(), "2");
    shim_->failEntry("clEnqueueWriteBuffer");
    // Table 1 has no buffer yet, since its only upload was refused. This call creates one and then
    // fails in the write, "3"; destroying the context must still release that buffer.
    caught([&] { filter().uploadConstantTable(bytes.data(), 1, kNoiseTableBytes); });
    EXPECT_EQ(lastDetail(), "3");
    api_->destroyContext();
    EXPECT_EQ(shim_->liveObjects(), objectsWithoutContext);
}

// Breaks one driver call at a time along the path from context creation to the enqueue, then
// checks that both registries are empty and the count of live objects is back at its start.
TEST_F(OpenClKernelSetsTest, AFailingCallOfTheSetsLeavesNoOpenClObjectBehind) {
    start();
    const long baseline = shim_->liveObjects();
    struct Case {
        const char* entry;
        long occurrence;
    };
    // Kernel creation and queries of both sets (62 filter kernels, then the
    // motion ones), the table buffers and writes, the arguments and the enqueue.
    for (const Case& c : {Case{"clCreateKernel", 1}, Case{"clCreateKernel", 62},
                          Case{"clCreateKernel", 63}, Case{"clCreateKernel", 80},
                          Case{"clGetKernelWorkGroupInfo", 1}, Case{"clGetKernelWorkGroupInfo", 80},
                          Case{"clCreateBuffer", 3}, Case{"clEnqueueWriteBuffer", 2},
                          Case{"clSetKernelArg", 24}, Case{"clEnqueueNDRangeKernel", 1}}) {
        SCOPED_TRACE(std::string(c.entry) + " #" + std::to_string(c.occurrence));
        // The occurrence counts from the calls made so far, so the cases need no reset between
        // them.
        shim_->failEntry(c.entry, c.occurrence);
        // Declared outside the try block, because the cleanup must know whether the allocation had
        // succeeded before the failure.
        uint64_t memory = 0;
        try {
            api_->createContext(0, false);
            memory = api_->mallocGPU(64 * sizeof(float));
            uploadTables();
            const GpuBufferView v{memory, 0};
            const float weights[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            filter().computeNoiseMaps({1, 1, 1}, {16, 1, 1}, v, v, v, v, v, v, weights, 0, 16);
            api_->synchronize();
            ADD_FAILURE() << "the failure did not surface";
        } catch (const GPUError& error) {
            // A failure while the context is being made may surface as gekInitThreadDataFailed
            // instead of the driver's own error.
            EXPECT_EQ(error.kind() == gekNativeError || error.kind() == gekInitThreadDataFailed,
                      true);
        }
        // When createContext itself failed there is no context to destroy, and it must have
        // cleaned up alone. Otherwise the buffer is freed first, while its context is still
        // current.
        if (api_->contextCount() > 0) {
            if (memory != 0) api_->freeGPU(memory);
            api_->destroyContext();
        }
        EXPECT_EQ(OpenClFilterKernels::core().registry().count(), 0);
        EXPECT_EQ(OpenClMotionKernels::core().registry().count(), 0);
        EXPECT_EQ(shim_->liveObjects(), baseline);
    }
}

// Kernel tables belong to the thread that holds the context. Parking it with releaseContext must
// take the tables away from this thread, and acquireContext must give them to whichever thread
// presents the key.
TEST_F(OpenClKernelSetsTest, AParkedContextsTablesServeTheThreadThatAcquiresIt) {
    start();
    api_->createContext(0, false);
    const GpuBufferView view = buffer(64 * sizeof(float));
    uint64_t key = 0;
    api_->releaseContext(&key);
    std::vector<float> values;
    onOtherThread([&] {
        api_->acquireContext(key);
        filter().fillArray({1, 1, 1}, {64, 1, 1}, view, 3.0f, 64);
        // The result is of no interest: the call throws on a thread without a motion table, so it
        // shows that this set moved along too.
        motion().maxWorkGroupSize();
        api_->synchronize();
        values = download(view, 64);
        // Parks the context again and overwrites the key, which this thread needs to get it back.
        api_->releaseContext(&key);
    });
    EXPECT_EQ(values, std::vector<float>(64, 3.0f));
    const GPUError error = caught([&] { filter().fillArray({1, 1, 1}, {64, 1, 1}, view, 1, 64); });
    EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    EXPECT_EQ(error.code() & 0xFFu, 255u);  // no device, OpenCL
    EXPECT_EQ(caught([&] { motion().maxWorkGroupSize(); }).kind(), gekThreadIsNotInitialized);

    // A thread without a table releases nothing.
    OpenClFilterKernels::core().release();
    // The parked table has no owner at this moment, so the release must leave it in the registry.
    EXPECT_EQ(OpenClFilterKernels::core().registry().count(), 1);
    api_->acquireContext(key);
    api_->freeGPU(view.buffer);
    api_->destroyContext();
    EXPECT_EQ(OpenClFilterKernels::core().registry().count(), 0);
    EXPECT_EQ(OpenClMotionKernels::core().registry().count(), 0);
}

TEST_F(OpenClKernelSetsTest, ContextsCreatedTogetherUnpackEachProgramOnce) {
    start();
    // Drops the unpacked programs that earlier tests may have left, so that the next context has
    // to unpack them again.
    OpenClFilterKernels::core().freeImages();
    OpenClMotionKernels::core().freeImages();
    const int filterBefore = OpenClFilterKernels::core().unpackCount();
    const int motionBefore = OpenClMotionKernels::core().unpackCount();
    std::atomic<int> ready{0};
    auto work = [&] {
        // Each thread waits until both have arrived, which makes the two createContext calls
        // likely to overlap. The expected count of one holds even if they don't.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        api_->createContext(0, false);
        api_->destroyContext();
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(OpenClFilterKernels::core().unpackCount(), filterBefore + 1);
    EXPECT_EQ(OpenClMotionKernels::core().unpackCount(), motionBefore + 1);
    EXPECT_EQ(api_->contextCount(), 0);
}

// A name that merely begins with a known one, or differs in case, must be refused, and the log
// must say so exactly when the device is refused.
TEST_F(OpenClKernelSetsTest, UnderTheProductsPolicyOnlyAnExactChipNameHasAProgram) {
    test::ScopedDevicePolicy exact(knownChipsOnly());
    struct Case {
        const char* name;
        bool accepted;
    };
    for (const Case& c : {Case{"Tahiti", true}, Case{"Tahiti LE", false}, Case{"Hawaii", true},
                          Case{"tahiti", false}}) {
        SCOPED_TRACE(c.name);
        test::Disguise disguise;
        disguise.deviceName = c.name;
        shim_->setDisguise(disguise);
        // Each case starts an interface of its own after the disguise is set, so no device name is
        // carried over from the case before. The fixture's interface is never started here.
        GPUOCLApi api;
        ScopedApiEntry entry(kGpuApiOpenCl, &api);
        api.init();
        std::string log;
        EXPECT_EQ(api.testDevice(0, &log), c.accepted);
        EXPECT_EQ(log.find("No binary found for this device\n") != std::string::npos, !c.accepted)
            << log;
    }
}

TEST_F(OpenClKernelSetsTest, TheSlotLimitsComeFromTheThreadsOpenClSets) {
    start();
    // The limits depend on the calling thread's kernel sets, so asking before a context exists
    // must throw.
    EXPECT_EQ(caught([&] { makeKernelSetLimits(kGpuApiOpenCl); }).kind(),
              gekThreadIsNotInitialized);
    api_->createContext(0, false);
    DeviceKernelLimits* limits = makeKernelSetLimits(kGpuApiOpenCl);
    // Feeds the same version and work-group sizes to the computation directly; equal results show
    // that the limits were taken from this thread's sets.
    const KernelLimitInputs inputs{kGpuApiOpenCl, api_->getDeviceVersion(),
                                   filter().maxWorkGroupSize(), motion().maxWorkGroupSize()};
    const DeviceKernelLimits expected = computeDeviceKernelLimits(inputs);
    EXPECT_EQ(limits->zeroFillLimit, expected.zeroFillLimit);
    EXPECT_EQ(limits->boxRowsLocalLimit, expected.boxRowsLocalLimit);
    EXPECT_EQ(limits->motionBlockKernelLimit, expected.motionBlockKernelLimit);
    // Equality alone would also hold if both sides were zero.
    EXPECT_GE(limits->zeroFillLimit, 1u);
    // The limits belong to the caller, who gives them back here.
    freeKernelSetLimits(limits);
    api_->destroyContext();
}

}  // namespace
}  // namespace lumora
