// The CUDA kernel sets on the fake driver, with the real cubins: every name
// the sets look up must be in the module they loaded.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../GpuTestSupport.h"
#include "../KernelSetDispatch.h"
#include "FakeCudaDriver.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/KernelSetTable.h"
#include "gpu/cuda/CudaFilterKernels.h"
#include "gpu/cuda/CudaMotionKernels.h"
#include "gpu/cuda/GPUCUDAApi.h"
#include "gpu/kernels/CubinReader.h"

namespace lumora {
namespace {

using namespace cuda;
using test::Cubin;

// Returns the error by value so that a test can check its kind, device and native result one by
// one. When work throws nothing, a non-fatal failure is recorded and a GPUError made from 0 comes
// back, so the caller's later checks still run. An exception of another type passes through to the
// test framework.
GPUError caught(const std::function<void()>& work) {
    try {
        work();
    } catch (GPUError error) {
        return error;
    }
    ADD_FAILURE() << "no GPUError thrown";
    return GPUError(0u);
}

// The join ends the thread before this returns, so work may capture the caller's locals by
// reference. An exception that leaves work would end the whole process, so error checks belong
// inside it.
void onOtherThread(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

// The fake driver, with module lookups answered from the cubin each module
// was loaded from and every launch recorded with its function's name.
class CubinDriver {
public:
    struct Launch {
        std::string name;
        unsigned grid[3];
        unsigned block[3];
        void** parameters;
    };

    // The fake member has already installed its own table by now. This copies that table, replaces
    // four entries and installs the copy, so the remaining calls go straight to the fake. The
    // static pointer is set first because the replaced entries work through it.
    CubinDriver() {
        instance = this;
        table_ = fake.table();
        table_.cuModuleLoadData = loadData;
        table_.cuModuleGetFunction = getFunction;
        table_.cuModuleGetGlobal_v2 = getGlobal;
        table_.cuLaunchKernel = launchKernel;
        installCudaDriverTable(&table_);
    }
    // Puts the fake's own table back while the fake is still alive, since members are destroyed
    // after this body and the fake then removes its table itself.
    ~CubinDriver() {
        installCudaDriverTable(&fake.table());
        instance = nullptr;
    }

    FakeCudaDriver fake;
    // Guards the four containers below inside the callbacks. The fake has a mutex of its own, and
    // the callbacks call the fake with this one released, so the two are not held together.
    std::mutex mutex;
    // The parsed image behind each module handle, which the two lookups below search by name.
    std::map<CUmodule, Cubin> modules;
    std::map<CUfunction, std::string> functionNames;
    // Names asked for through either lookup, in order. A name is added before it is searched for,
    // so failed lookups count too.
    std::vector<std::string> lookedUp;
    std::map<std::string, CUdeviceptr> globals;  // the latest object of each name
    // Runs inside every recorded launch, while its parameters are valid.
    std::function<void(const Launch&)> onLaunch;
    // What a launch returns once the fake has accepted it. With an error here the launch is still
    // recorded and onLaunch still runs.
    CUresult launchResult = CUDA_SUCCESS;

private:
    // The driver call gets a bare pointer with no length, so the length is worked out from the ELF
    // header: the file ends at the end of the section header table or of the section that reaches
    // furthest, whichever is later. memcpy is used because the image need not be aligned for these
    // types.
    static size_t elfSize(const uint8_t* image) {
        uint64_t shoff = 0;
        uint16_t shentsize = 0, shnum = 0;
        std::memcpy(&shoff, image + 0x28, 8);
        std::memcpy(&shentsize, image + 0x3A, 2);
        std::memcpy(&shnum, image + 0x3C, 2);
        // With the table at 1000 and 5 entries of 64 bytes, end starts at 1320. A section at
        // offset 1400 with 100 bytes then raises it to 1500.
        size_t end = size_t(shoff) + size_t(shentsize) * shnum;
        for (int i = 0; i < shnum; ++i) {
            uint64_t offset = 0, size = 0;
            uint32_t type = 0;
            const uint8_t* header = image + shoff + size_t(i) * shentsize;
            std::memcpy(&type, header + 4, 4);
            std::memcpy(&offset, header + 0x18, 8);
            std::memcpy(&size, header + 0x20, 8);
            // Type 8 is SHT_NOBITS, a section that takes no room in the file. Counting its size
            // could push the end past the real image and make the copy read foreign memory.
            if (type != 8) end = std::max(end, size_t(offset + size));
        }
        return end;
    }
    // The fake goes first, so an injected failure or a missing current context is reported before
    // the image is read. A parse error becomes a result code, because a driver entry reports by
    // return value.
    static CUresult loadData(CUmodule* module, const void* image) {
        const CUresult r = instance->fake.table().cuModuleLoadData(module, image);
        if (r != CUDA_SUCCESS) return r;
        const auto* bytes = static_cast<const uint8_t*>(image);
        Cubin cubin;
        try {
            cubin = test::parseCubin(std::vector<uint8_t>(bytes, bytes + elfSize(bytes)));
        } catch (const std::exception&) {
            return CUDA_ERROR_INVALID_IMAGE;
        }
        std::lock_guard<std::mutex> guard(instance->mutex);
        instance->modules[*module] = cubin;
        return CUDA_SUCCESS;
    }
    // The fake hands out a function for whatever name it is given, so the search in the parsed
    // cubin is what makes a misspelt kernel name fail.
    static CUresult getFunction(CUfunction* function, CUmodule module, const char* name) {
        {
            std::lock_guard<std::mutex> guard(instance->mutex);
            instance->lookedUp.push_back(name);
            const auto found = instance->modules.find(module);
            if (found == instance->modules.end() || found->second.functions.count(name) == 0) {
                return CUDA_ERROR_NOT_FOUND;
            }
        }
        // Called after the inner block has released the mutex. The new handle is then tied to its
        // name, which is how a launch finds out what it runs.
        const CUresult r = instance->fake.table().cuModuleGetFunction(function, module, name);
        std::lock_guard<std::mutex> guard(instance->mutex);
        if (r == CUDA_SUCCESS) instance->functionNames[*function] = name;
        return r;
    }
    // Constant objects live in device memory the fake driver copies into.
    static CUresult getGlobal(CUdeviceptr* address, size_t* bytes, CUmodule module,
                              const char* name) {
        uint64_t size = 0;
        {
            std::lock_guard<std::mutex> guard(instance->mutex);
            instance->lookedUp.push_back(name);
            const auto found = instance->modules.find(module);
            if (found == instance->modules.end() || found->second.objects.count(name) == 0) {
                return CUDA_ERROR_NOT_FOUND;
            }
            size = found->second.objects.at(name);
        }
        *bytes = size;
        // The fake's own lookup gives no storage, so a block of the object's size is allocated
        // instead. It starts as zeros and can be read back with readDevice. A second lookup of the
        // same name makes a second block, and globals then points to that one.
        const CUresult r = instance->fake.table().cuMemAlloc_v2(address, size);
        std::lock_guard<std::mutex> guard(instance->mutex);
        instance->globals[name] = *address;
        return r;
    }
    static CUresult launchKernel(CUfunction function, unsigned gx, unsigned gy, unsigned gz,
                                 unsigned bx, unsigned by, unsigned bz, unsigned shared,
                                 CUstream stream, void** parameters, void** extra) {
        // The fake counts the launch and may inject a failure, in which case onLaunch is not run.
        const CUresult r = instance->fake.table().cuLaunchKernel(function, gx, gy, gz, bx, by, bz,
                                                                 shared, stream, parameters, extra);
        if (r != CUDA_SUCCESS) return r;
        // The parameter array is not copied. It belongs to the caller, so a Launch must not be
        // kept after onLaunch returns.
        Launch launch{{}, {gx, gy, gz}, {bx, by, bz}, parameters};
        {
            std::lock_guard<std::mutex> guard(instance->mutex);
            launch.name = instance->functionNames[function];
        }
        // Runs with the mutex released, so the callback can use the driver without locking itself
        // out.
        if (instance->onLaunch) instance->onLaunch(launch);
        return instance->launchResult;
    }

    // Driver entries are plain function pointers with no room for an object, so they find theirs
    // here.
    static CubinDriver* instance;
    CudaDriverTable table_;
};

CubinDriver* CubinDriver::instance = nullptr;

// The four registered sets' CUDA half over the fake driver's devices.
class CudaKernelSetsTest : public ::testing::Test {
protected:
    // A skip returns before registered_ is set. TearDown still runs after a skip, and the flag
    // keeps it from unregistering sets that were not registered.
    void SetUp() override {
        if (!LUMORA_HAVE_CUBINS) GTEST_SKIP() << "built without nvcc: no CUDA images";
        registerCudaFilterKernels();
        registerCudaMotionKernels();
        registered_ = true;
    }
    void TearDown() override {
        if (!registered_) return;
        unregisterCudaFilterKernels();
        unregisterCudaMotionKernels();
    }
    // Leaves one device with the given compute capability. It has to come before createContext,
    // which works on device 0 of this list.
    void init(int major, int minor) {
        driver.fake.devices = {{"Fake Board", major, minor, 8000000000, 6000000000, 1024}};
        api.init();
    }
    // Dereferences the table slot directly, so it needs the registration done in SetUp.
    FilterKernelSet& filter() { return *kernelSetTable.filter[kGpuApiCuda]; }
    MotionKernelSet& motion() { return *kernelSetTable.motion[kGpuApiCuda]; }

    // The order of these members matters: the driver is built before the api and outlives it, and
    // the entry that points to the api goes away first.
    CubinDriver driver;
    CapturedReports reports;
    GPUCUDAApi api;
    ScopedApiEntry entry{kGpuApiCuda, &api};
    bool registered_ = false;
};

TEST_F(CudaKernelSetsTest, EveryKernelAndTableResolvesInTheRealModuleAndLaunchesItsOwnFunction) {
    init(8, 6);
    api.createContext(0, false);
    // Every kernel of both sets and the three noise tables were found by name.
    EXPECT_EQ(driver.lookedUp.size(),
              size_t(kFilterKernelCount + kNoiseTableCount + kMotionKernelCount));
    for (const uint64_t* maxima : {filter().maxWorkGroupSize(), motion().maxWorkGroupSize()}) {
        EXPECT_EQ(maxima[0], 1024u);  // the fake's block limit of every function
    }

    // Each operation launches the function of its own name with its grid,
    // block and arguments in order (no noise tables: they are constants).
    int launches = 0;
    for (const bool isFilter : {true, false}) {
        const KernelDescription* kernels = isFilter ? kFilterKernels : kMotionKernels;
        const int count = isFilter ? kFilterKernelCount : kMotionKernelCount;
        for (int slot = 0; slot < count; ++slot) {
            // One letter stands for one argument: b for a buffer, i for a 32-bit integer, and the
            // rest are compared as floats.
            std::string letters = kernels[slot].arguments;
            // Drops the last three buffers of this one kernel, so a list such as "bbiibbb" becomes
            // "bbii".
            if (letters.size() > 3 && letters.substr(letters.size() - 3) == "bbb" &&
                std::string(kernels[slot].name) == "computeNoiseMaps") {
                letters.resize(letters.size() - 3);
            }
            const std::vector<test::SetArgument> arguments = test::madeUpArguments(letters);
            // Captures the locals of this turn by reference, so it is good just for launches made
            // before the turn ends. The launch calls it synchronously, and the next turn replaces
            // it.
            driver.onLaunch = [&](const CubinDriver::Launch& launch) {
                ++launches;
                EXPECT_EQ(launch.name, kernels[slot].name);
                EXPECT_EQ(launch.grid[0], 3u);
                EXPECT_EQ(launch.block[0], 256u);
                for (size_t i = 0; i < arguments.size(); ++i) {
                    // Each parameter entry points to the value and is not the value itself, so it
                    // is read through a pointer of the argument's own type.
                    const void* p = launch.parameters[i];
                    const test::SetArgument& a = arguments[i];
                    if (a.kind == 'b') {
                        EXPECT_EQ(*static_cast<const uint64_t*>(p), a.buffer);
                    } else if (a.kind == 'i') {
                        EXPECT_EQ(*static_cast<const int32_t*>(p), a.i);
                    } else {
                        EXPECT_EQ(*static_cast<const float*>(p), a.f);
                    }
                }
            };
            SCOPED_TRACE(kernels[slot].name);
            // The result tells whether the name was known to the dispatch helper. Without this
            // check a kernel it lacks would be passed over here.
            const bool known = isFilter ? test::launchByName(filter(), kernels[slot].name,
                                                             {3, 1, 1}, {256, 1, 1}, arguments)
                                        : test::launchByName(motion(), kernels[slot].name,
                                                             {3, 1, 1}, {256, 1, 1}, arguments);
            EXPECT_TRUE(known);
        }
    }
    // The checks above live inside the callback, so a launch that never reached the driver would
    // skip them. The total catches that.
    EXPECT_EQ(launches, kFilterKernelCount + kMotionKernelCount);
    api.destroyContext();
    EXPECT_EQ(CudaFilterKernels::core().registry().count(), 0);
    EXPECT_EQ(CudaMotionKernels::core().registry().count(), 0);
}

TEST_F(CudaKernelSetsTest, TheModuleOfTheCapabilityIsChosenAndUnpackedOnce) {
    struct Case {
        int major, minor;
        int image;  // sm code, 0: none
    };
    // 7.5 has an exact image, 8.7 falls back to 86 and 12.1 to 120. For 7.0 and 5.2 no image is
    // expected.
    for (const Case& c :
         {Case{7, 5, 75}, Case{8, 7, 86}, Case{12, 1, 120}, Case{7, 0, 0}, Case{5, 2, 0}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // Each case has its own driver and api, built after the fixture's, so the static pointer
        // and the installed table are those of the case.
        CubinDriver local;
        GPUCUDAApi localApi;
        ScopedApiEntry localEntry{kGpuApiCuda, &localApi};
        local.fake.devices = {{"Board", c.major, c.minor, 8000000000, 6000000000, 1024}};
        localApi.init();
        // Without a fitting image the creation must throw and leave nothing behind, neither in the
        // api nor in the driver.
        if (c.image == 0) {
            const GPUError error = caught([&] { localApi.createContext(0, false); });
            EXPECT_EQ(error.kind(), gekGetModuleFailed);
            EXPECT_EQ(localApi.contextCount(), 0);
            EXPECT_EQ(local.fake.liveContexts(), 0);
            continue;
        }
        localApi.createContext(0, false);
        void* first = nullptr;
        void* second = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(CudaFilterKernels::core().getModuleImage(&first, &size));
        ASSERT_TRUE(CudaFilterKernels::core().getModuleImage(&second, &size));
        // Equal pointers show that the second request got the same unpacked buffer.
        EXPECT_EQ(first, second);
        int index = -1;
        for (size_t i = 0; i < kCudaFilterImages.count; ++i) {
            if (kCudaFilterImages.entries[i].code == uint32_t(c.image)) index = int(i);
        }
        // The index stays -1 when the table has no such code, and the assertion stops the test
        // before it is used.
        ASSERT_GE(index, 0);
        std::unique_ptr<uint8_t[]> expected;
        ASSERT_TRUE(unpackKernelImage(kCudaFilterImages.entries[index].image, expected));
        // The sizes are compared first, since memcmp reads size bytes from both buffers.
        ASSERT_EQ(size, packedImageUnpackedSize(kCudaFilterImages.entries[index].image));
        EXPECT_EQ(std::memcmp(first, expected.get(), size), 0);
        localApi.destroyContext();
    }
}

TEST_F(CudaKernelSetsTest, ATableFollowsItsContextFromTheParkingThreadToTheAcquiringOne) {
    init(7, 5);
    uint64_t key = 0;
    api.createContext(0, false);
    // A key other than 0 means that the context was parked and can be taken up by a thread that
    // holds the key.
    api.releaseContext(&key);
    ASSERT_NE(key, 0u);
    EXPECT_EQ(CudaFilterKernels::core().registry().entry(0).parkedKey, key);
    EXPECT_EQ(CudaFilterKernels::core().registry().entry(0).ownerThread, 0u);
    // A made-up address. The fake's launch does not look at its arguments, so nothing has to be
    // allocated there.
    const GpuBufferView view{0x10, 0};
    onOtherThread([&] {
        api.acquireContext(key);
        filter().fillArray({1, 1, 1}, {64, 1, 1}, view, 1.0f, 64);
        motion().mirrorBorderRows({1, 1, 1}, {64, 1, 1}, view, 8, 8, 8, 2);
        // Writes a new key into the captured variable, and the first thread must use that one to
        // acquire the context again below.
        api.releaseContext(&key);
    });
    EXPECT_EQ(driver.fake.callCount("cuLaunchKernel"), 2);
    // The parking thread owns no table any more.
    const GPUError error = caught([&] { filter().fillArray({1, 1, 1}, {64, 1, 1}, view, 1, 64); });
    EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    EXPECT_EQ(error.device(), GPUError::kNoDevice);
    EXPECT_FALSE(error.isOpenCL());
    EXPECT_NE(reports.text.find("in CudaFilterKernels::fillArray"), std::string::npos)
        << reports.text;
    EXPECT_EQ(caught([&] { motion().maxWorkGroupSize(); }).kind(), gekThreadIsNotInitialized);
    EXPECT_EQ(caught([&] { filter().uploadConstantTable(nullptr, 0, 4); }).kind(),
              gekThreadIsNotInitialized);
    // The context has to be current on this thread again before it can be destroyed here.
    api.acquireContext(key);
    api.destroyContext();
}

TEST_F(CudaKernelSetsTest, OnlyZeroIsASuccessfulLaunchAnd700DestroysTheContextAtRelease) {
    init(7, 5);
    struct Case {
        CUresult result;
        bool parked;  // the context survives its release
    };
    const GpuBufferView view{0x10, 0};
    // 700 is the one result here after which release destroys the context. After 1 and 719 the
    // same launch error is reported, but the context is parked.
    for (const Case& c : {Case{700, false}, Case{1, true}, Case{719, true}}) {
        SCOPED_TRACE(c.result);
        api.createContext(0, false);
        driver.launchResult = c.result;
        const GPUError error = caught([&] {
            filter().scaleArray({1, 1, 1}, {32, 1, 1}, view, view, 2.0f, 32);
        });
        // Reset at once, so that just the one launch above fails.
        driver.launchResult = CUDA_SUCCESS;
        EXPECT_EQ(error.kind(), gekNativeError);
        EXPECT_EQ(error.nativeResult(), c.result);
        EXPECT_EQ(error.device(), 0);
        EXPECT_NE(reports.text.find("CudaFilterKernels::scaleArray(.) [L]"), std::string::npos)
            << reports.text;
        uint64_t key = 0;
        api.releaseContext(&key);
        EXPECT_EQ(key != 0, c.parked);
        EXPECT_EQ(api.contextCount(), c.parked ? 1 : 0);
        EXPECT_EQ(CudaFilterKernels::core().registry().count(), c.parked ? 1 : 0);
        // A parked context is taken back and destroyed, otherwise the next case would count it as
        // well.
        if (c.parked) {
            api.acquireContext(key);
            api.destroyContext();
        }
    }
    EXPECT_EQ(driver.fake.liveContexts(), 0);
}

TEST_F(CudaKernelSetsTest, NoiseTablesTakeUpTo4112BytesIntoTheirOwnObject) {
    init(7, 5);
    api.createContext(0, false);
    // 1028 floats of 4 bytes make 4112 bytes. The values rise in steps of 0.25, so they differ
    // from the zeros of a fresh block.
    std::vector<float> table(1028);
    for (size_t i = 0; i < table.size(); ++i) table[i] = float(i) * 0.25f;
    // One byte longer than a table, so the oversized request below still points to memory that
    // exists.
    std::vector<uint8_t> bytes(kNoiseTableBytes + 1, 0xAB);
    std::memcpy(bytes.data(), table.data(), kNoiseTableBytes);
    filter().uploadConstantTable(bytes.data(), 1, kNoiseTableBytes);
    EXPECT_EQ(driver.fake.callCount("cuMemcpyHtoDAsync_v2"), 1);

    // The copy landed in the object of table 1 only.
    const std::vector<uint8_t> landed(bytes.begin(), bytes.begin() + kNoiseTableBytes);
    EXPECT_EQ(driver.fake.readDevice(driver.globals["noiseTable1"], kNoiseTableBytes), landed);
    // Table 0 still holds its zeros, which shows that the index picked the right object.
    EXPECT_NE(driver.fake.readDevice(driver.globals["noiseTable0"], kNoiseTableBytes), landed);

    struct Refused {
        int32_t k;
        uint64_t bytes;
        GPUErrorKind kind;
    };
    // One byte too many for table 0, then the indices just outside 0 to 2 on both sides.
    for (const Refused& r : {Refused{0, kNoiseTableBytes + 1, gekIncorrectSymbolSize},
                             Refused{3, 16, gekUnknownSymbol}, Refused{-1, 16, gekUnknownSymbol}}) {
        const GPUError error =
            caught([&] { filter().uploadConstantTable(bytes.data(), r.k, r.bytes); });
        EXPECT_EQ(error.kind(), r.kind);
        EXPECT_EQ(error.device(), 0);
    }
    EXPECT_EQ(driver.fake.callCount("cuMemcpyHtoDAsync_v2"), 1);  // nothing copied

    // Makes the copy itself fail, after the index and size have passed their checks.
    driver.fake.failCall("cuMemcpyHtoDAsync_v2", 700);
    const GPUError failed =
        caught([&] { filter().uploadConstantTable(bytes.data(), 2, kNoiseTableBytes); });
    EXPECT_EQ(failed.kind(), gekNativeError);
    EXPECT_EQ(failed.nativeResult(), 700);
    uint64_t key = 0;
    api.releaseContext(&key);
    EXPECT_EQ(key, 0u);  // broken by 700: destroyed, not parked
    EXPECT_EQ(api.contextCount(), 0);
}

TEST_F(CudaKernelSetsTest, TheSlotLimitsComeFromTheSetsOfTheThreadsContext) {
    init(7, 5);
    // With no context on this thread there are no sets to ask, so the call must throw.
    EXPECT_EQ(caught([&] { makeKernelSetLimits(kGpuApiCuda); }).kind(), gekThreadIsNotInitialized);
    api.createContext(0, false);
    DeviceKernelLimits* limits = makeKernelSetLimits(kGpuApiCuda);
    // Computes the expected limits straight from the same maxima, so this tests that the right
    // inputs arrive and not the formula. The maxima need the context to be current.
    KernelLimitInputs inputs{kGpuApiCuda, 750, filter().maxWorkGroupSize(),
                             motion().maxWorkGroupSize()};
    const DeviceKernelLimits expected = computeDeviceKernelLimits(inputs);
    EXPECT_EQ(limits->zeroFillLimit, expected.zeroFillLimit);
    EXPECT_EQ(limits->boxRowsLocalLimit, expected.boxRowsLocalLimit);
    EXPECT_EQ(limits->motionBlockKernelLimit, expected.motionBlockKernelLimit);
    EXPECT_EQ(limits->motionMinLevelSize, expected.motionMinLevelSize);
    // The limits came as a raw pointer and are given back through their own function.
    freeKernelSetLimits(limits);
    // An api number without registered sets gives a different error from a thread without a
    // context.
    EXPECT_EQ(caught([&] { makeKernelSetLimits(7); }).kind(), gekNotInitialized);
    api.destroyContext();
}

}  // namespace
}  // namespace lumora
