#include "gpu/GpuDeviceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "GpuTestSupport.h"
#include "cuda/FakeCudaDriver.h"
#include "cuda/TestKernelProvider.h"
#include "engine/foundation/Atomics.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuBufferView.h"
#include "gpu/cuda/GPUCUDAApi.h"

namespace lumora {
namespace {

// Stand-in kernel sets for the limits; the maker can be told to fail.
std::atomic<int> limitsMade{0};
std::atomic<int> limitsFreed{0};
std::atomic<bool> limitsFail{false};

DeviceKernelLimits* makeTestLimits(int32_t apiKind) {
    if (limitsFail.load()) {
        const GPUError error(GPUError::kNoDevice, false, gekThreadIsNotInitialized);
        reportGPUError(error, "CudaFilterKernels::maxWorkGroupSize");
        throw error;
    }
    static const std::vector<uint64_t> filter(kFilterKernelCount, 1024);
    static const std::vector<uint64_t> motion(kMotionKernelCount, 1024);
    ++limitsMade;
    return new DeviceKernelLimits(
        computeDeviceKernelLimits({apiKind, 750, filter.data(), motion.data()}));
}

void freeTestLimits(DeviceKernelLimits* limits) {
    ++limitsFreed;
    delete limits;
}

// A CUDA interface that, like OpenCL, cannot tell the free memory.
class FreeUnknownApi : public GPUCUDAApi {
public:
    void getDeviceMemory(uint8_t device, uint64_t* total, uint64_t* free) override {
        GPUCUDAApi::getDeviceMemory(device, total, free);
        *free = ~uint64_t(0);
    }
};

// Runs work on a thread that keeps running (holding what it acquired) until
// finish() is called.
class HoldingThread {
public:
    explicit HoldingThread(std::function<void()> work, std::function<void()> atEnd = {}) {
        thread_ = std::thread([this, work, atEnd] {
            work();
            done_.set_value();
            release_.get_future().wait();
            if (atEnd) atEnd();
        });
        done_.get_future().wait();
    }
    ~HoldingThread() { finish(); }
    void finish() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> done_;
    std::promise<void> release_;
    std::thread thread_;
};

class GpuDeviceManagerTest : public ::testing::Test {
protected:
    GpuDeviceManagerTest() : saved_(livePerformanceSettings) {
        driver.devices = {{"Fake Board", 7, 5, 8000000000, 4000000000, 1024},
                          {"Fake Board", 7, 5, 8000000000, 4000000001, 1024}};
        limitsMade = 0;
        limitsFreed = 0;
        limitsFail = false;
    }
    ~GpuDeviceManagerTest() override {
        manager.reset();
        gpuDeviceManager = nullptr;
        livePerformanceSettings = saved_;
    }

    // Detection's result: CUDA devices first, then those of GpuApiPair[1].
    void start(int cudaDevices, int otherDevices = 0) {
        PerformanceSettings& live = livePerformanceSettings;
        live = PerformanceSettings();
        live.deviceCount = uint8_t(cudaDevices + otherDevices);
        live.cudaDeviceCount = uint8_t(cudaDevices);
        live.openClDeviceCount = uint8_t(otherDevices);
        for (int d = 0; d < live.deviceCount; ++d) {
            live.nativeDeviceIndex[d] = uint8_t(d < cudaDevices ? d : d - cudaDevices);
            live.deviceEnabled[d] = 1;
        }
        live.enabledDeviceCount = live.deviceCount;
        GpuApiPair[0] = new GPUCUDAApi();
        GpuApiPair[0]->init();
        if (otherDevices > 0) {
            GpuApiPair[1] = new FreeUnknownApi();
            GpuApiPair[1]->init();
        }
        manager = std::make_unique<GpuDeviceManager>(makeTestLimits, freeTestLimits);
        gpuDeviceManager = manager.get();
    }

    bool acquire(int64_t levelLimit = 0, bool silent = true) {
        GrowingMemoryStack* stack = nullptr;
        int32_t kind = -1;
        const bool got = manager->acquireSlot(&stack, &kind, levelLimit, silent);
        EXPECT_EQ(stack != nullptr, got);
        return got;
    }

    PerformanceSettings withDevice1(uint8_t enabled) {
        PerformanceSettings s = livePerformanceSettings;
        s.deviceEnabled[1] = enabled;
        return s;
    }

    FakeCudaDriver driver;
    TestKernelProvider provider;
    CapturedReports reports;
    std::unique_ptr<GpuDeviceManager> manager;

private:
    PerformanceSettings saved_;
};

TEST_F(GpuDeviceManagerTest, TwoDevicesGiveSlotsZeroAndOneAndAThirdThreadIsRefused) {
    start(2);
    EXPECT_EQ(manager->slotCount(), 4u);
    ASSERT_TRUE(acquire());
    EXPECT_EQ(manager->getCurrentDevice(), 0);
    EXPECT_FALSE(acquire());  // already holds a slot, and keeps it
    EXPECT_EQ(manager->getCurrentDevice(), 0);
    EXPECT_NE(manager->getCurrentDeviceLimits(), nullptr);
    EXPECT_EQ(manager->getCurrentApi(), GpuApiPair[0]);

    HoldingThread second(
        [&] {
            EXPECT_TRUE(acquire());
            EXPECT_EQ(manager->getCurrentDevice(), 1);
        },
        [&] { manager->releaseSlot(false); });
    std::thread([&] {
        EXPECT_FALSE(acquire());  // level-1 slots need a level limit of 2
        EXPECT_EQ(manager->getCurrentDevice(), -1);
        EXPECT_EQ(manager->getMemoryBudget(), 0u);
        EXPECT_EQ(manager->getCurrentDeviceLimits(), nullptr);
        EXPECT_TRUE(acquire(2));
        EXPECT_EQ(manager->getCurrentDevice(), 0);
        manager->releaseSlot(false);
    }).join();
    second.finish();
    manager->releaseSlot(false);
    EXPECT_EQ(manager->idleSlotCount(), 4u);
    EXPECT_EQ(limitsMade.load(), 3);
}

TEST_F(GpuDeviceManagerTest, ParkedContextIsTakenAgainByTheNextThread) {
    start(1);
    std::thread([&] {
        ASSERT_TRUE(acquire());
        manager->releaseSlot(false);
    }).join();
    const uint64_t parked = manager->parkedContext(0);
    ASSERT_NE(parked, 0u);
    driver.clearCalls();
    ASSERT_TRUE(acquire());
    EXPECT_EQ(driver.callCount("cuCtxCreate_v4"), 0);
    EXPECT_EQ(driver.callCount("cuCtxPushCurrent_v2"), 1);
    EXPECT_EQ(manager->parkedContext(0), 0u);
    EXPECT_EQ(manager->slotOwner(0), uint64_t(currentThreadId()));
    manager->releaseSlot(false);
    EXPECT_EQ(manager->parkedContext(0), parked);
    EXPECT_EQ(limitsMade.load(), 1);  // made once per slot
}

TEST_F(GpuDeviceManagerTest, MemoryBudgetIsTheSinglePrecisionShareOfFreeAndCachedMemory) {
    start(2);
    livePerformanceSettings.memoryPercent[0] = 50;
    ASSERT_TRUE(acquire());
    EXPECT_EQ(manager->getMemoryBudget(), 2000000000u);
    manager->releaseSlot(false);

    std::thread([&] {
        // Device 1: 100 percent of one byte more than 4,000,000,000.
        livePerformanceSettings.deviceEnabled[0] = 0;
        ASSERT_TRUE(acquire());
        EXPECT_EQ(manager->getMemoryBudget(), 4000000000u);
        manager->releaseSlot(false);
        livePerformanceSettings.deviceEnabled[0] = 1;
    }).join();
}

TEST_F(GpuDeviceManagerTest, CachedDeviceBlocksCountAsAvailable) {
    start(1);
    livePerformanceSettings.trimMemoryOnRelease = 0;
    GrowingMemoryStack* stack = nullptr;
    int32_t kind = 0;
    ASSERT_TRUE(manager->acquireSlot(&stack, &kind, 0, true));
    {
        MemoryStackFrame frame(stack);
        GpuBufferView view;
        frame.pushDevice(1, {{&view, 1 << 20}});
    }
    const uint64_t pooled = uint64_t(stack->pooledBytes(GrowingMemoryStack::kDevicePool));
    EXPECT_GE(pooled, uint64_t(1) << 20);
    EXPECT_EQ(manager->getAvailableMemory(0), 4000000000u + pooled);
    EXPECT_EQ(manager->getMemoryBudget(), uint64_t(float(4000000000u + pooled)));
    manager->releaseSlot(false);
    EXPECT_EQ(manager->getAvailableMemory(0), 4000000000u + pooled);
    EXPECT_EQ(manager->getAvailableMemory(5), 0u);
}

TEST_F(GpuDeviceManagerTest, UnknownFreeMemoryGivesTheShareOfTheTotal) {
    start(1, 1);
    livePerformanceSettings.memoryPercent[1] = 25;
    livePerformanceSettings.deviceEnabled[0] = 0;
    GrowingMemoryStack* stack = nullptr;
    int32_t kind = -1;
    ASSERT_TRUE(manager->acquireSlot(&stack, &kind, 0, true));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(manager->getCurrentApiKind(), 1);
    EXPECT_EQ(manager->getCurrentApi(), GpuApiPair[1]);
    EXPECT_EQ(manager->getMemoryBudget(), 2000000000u);
    EXPECT_EQ(manager->getAvailableMemory(1), 8000000000u);
    manager->releaseSlot(false);
}

TEST_F(GpuDeviceManagerTest, SettingsWaitForTheLastReleaseInThisOrder) {
    start(2);
    const PerformanceSettings original = livePerformanceSettings;
    PerformanceSettings blank;  // a default record: no detected device fields
    blank.deviceCount = 0;
    struct Step {
        const char* what;
        std::function<bool()> act;
        bool result;
        int32_t pending;
        uint8_t liveDevice1;
        uint8_t liveDeviceCount;
    };
    bool holding = false;
    const auto hold = [&] { return holding = acquire(); };
    const auto release = [&] {
        manager->releaseSlot(false);
        holding = false;
        return true;
    };
    const Step steps[] = {
        {"take a slot", hold, true, 0, 1, 2},
        {"change while busy", [&] { return manager->applySettings(withDevice1(0), false); }, false,
         1, 1, 2},
        {"same change again", [&] { return manager->applySettings(withDevice1(0), false); }, true,
         1, 1, 2},
        {"back to the live ones", [&] { return manager->applySettings(original, false); }, true, 0,
         1, 2},
        {"release applies nothing", release, true, 0, 1, 2},
        {"take a slot again", hold, true, 0, 1, 2},
        {"change while busy", [&] { return manager->applySettings(withDevice1(0), false); }, false,
         1, 1, 2},
        {"release makes it live", release, true, 0, 0, 2},
        {"take a slot again", hold, true, 0, 0, 2},
        {"release all while busy",
         [&] {
             manager->releaseAllContexts(false);
             return true;
         },
         true, 2, 0, 2},
        {"live ones keep the release",
         [&] { return manager->applySettings(withDevice1(0), false); }, true, 2, 0, 2},
        {"release destroys the contexts", release, true, 0, 0, 2},
        {"a blank record keeps the devices", [&] { return manager->applySettings(blank, false); },
         true, 0, 0, 2},
        {"no device enabled: no slot", [&] { return acquire(); }, false, 0, 0, 2},
        {"enable again while idle", [&] { return manager->applySettings(original, false); }, true,
         0, 1, 2},
        {"a slot again", hold, true, 0, 1, 2},
        {"release", release, true, 0, 1, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.act(), step.result);
        EXPECT_EQ(manager->pendingState(), step.pending);
        EXPECT_EQ(livePerformanceSettings.deviceEnabled[1], step.liveDevice1);
        EXPECT_EQ(livePerformanceSettings.deviceCount, step.liveDeviceCount);
        EXPECT_EQ(
            livePerformanceSettings.enabledDeviceCount,
            livePerformanceSettings.deviceEnabled[0] + livePerformanceSettings.deviceEnabled[1]);
        if (std::string(step.what) == "release destroys the contexts") {
            EXPECT_EQ(manager->parkedContext(0), 0u);
            EXPECT_EQ(driver.liveContexts(), 0);
        }
    }
    // Released when idle: at once.
    ASSERT_NE(manager->parkedContext(0), 0u);
    manager->releaseAllContexts(false);
    EXPECT_EQ(manager->parkedContext(0), 0u);
    EXPECT_EQ(driver.liveContexts(), 0);
}

TEST_F(GpuDeviceManagerTest, FailedContextCreationLeavesTheSlotFree) {
    start(1);
    driver.failCall("cuCtxCreate_v4", 2);
    EXPECT_FALSE(acquire());
    EXPECT_EQ(manager->idleSlotCount(), 2u);
    EXPECT_EQ(manager->slotOwner(0), 0u);
    driver.failCall("cuCtxCreate_v4", 2);
    EXPECT_THROW(acquire(0, false), GPUError);
    EXPECT_EQ(manager->idleSlotCount(), 2u);
    EXPECT_TRUE(acquire());
    manager->releaseSlot(false);
}

// The limits are made with the context current: a failure there parks the
// context again before the slot goes back.
TEST_F(GpuDeviceManagerTest, FailedLimitsGiveTheContextBackBeforeTheSlot) {
    start(1);
    limitsFail = true;
    EXPECT_FALSE(acquire());
    EXPECT_EQ(manager->idleSlotCount(), 2u);
    EXPECT_EQ(manager->slotOwner(0), 0u);
    EXPECT_NE(manager->parkedContext(0), 0u);
    EXPECT_TRUE(driver.currentStack().empty());
    EXPECT_THROW(acquire(0, false), GPUError);
    EXPECT_EQ(manager->idleSlotCount(), 2u);

    limitsFail = false;
    driver.clearCalls();
    ASSERT_TRUE(acquire());
    EXPECT_EQ(driver.callCount("cuCtxCreate_v4"), 0);  // the parked context is taken
    EXPECT_EQ(limitsMade.load(), 1);
    manager->releaseSlot(false);
}

// A thread id may soon belong to another thread: a failed release never
// leaves the slot owned.
TEST_F(GpuDeviceManagerTest, FailedReleaseFreesTheSlotAndDestroysTheContext) {
    start(1);
    for (bool silent : {true, false}) {
        ASSERT_TRUE(acquire());
        driver.failCall("cuCtxPopCurrent_v2", 999);
        if (silent) {
            manager->releaseSlot(true);
        } else {
            EXPECT_THROW(manager->releaseSlot(false), GPUError);
        }
        EXPECT_EQ(manager->slotOwner(0), 0u);
        EXPECT_EQ(manager->parkedContext(0), 0u);
        EXPECT_EQ(manager->idleSlotCount(), 2u);
        EXPECT_EQ(driver.liveContexts(), 0);
        EXPECT_TRUE(driver.currentStack().empty());
    }
}

TEST_F(GpuDeviceManagerTest, ReleaseCanDestroyTheContextInsteadOfParkingIt) {
    start(1);
    ASSERT_TRUE(acquire());
    manager->releaseSlotDestroyingContext(false);
    EXPECT_EQ(manager->parkedContext(0), 0u);
    EXPECT_EQ(manager->idleSlotCount(), 2u);
    EXPECT_EQ(driver.liveContexts(), 0);
    driver.clearCalls();
    ASSERT_TRUE(acquire());
    EXPECT_EQ(driver.callCount("cuCtxCreate_v4"), 1);
    manager->releaseSlot(false);
}

TEST_F(GpuDeviceManagerTest, DisplayNamesAndSettingsText) {
    start(2);
    char name[GpuDeviceManager::kDisplayNameSize];
    manager->getDeviceDisplayName(1, name);
    EXPECT_STREQ(name, "Fake Board #2");
    manager->getDeviceDisplayName(7, name);
    EXPECT_STREQ(name, "");
    std::string text;
    manager->settingsToString(&text, withDevice1(0));
    EXPECT_EQ(text, "Fake Board #1=1,100;Fake Board #2=0,100");
    PerformanceSettings read = livePerformanceSettings;
    const int32_t defaults[16] = {100, 100};
    manager->settingsFromString("Fake Board #2=1,40", &read, defaults);
    EXPECT_EQ(read.deviceEnabled[0], 0);
    EXPECT_EQ(read.deviceEnabled[1], 1);
    EXPECT_EQ(read.memoryPercent[1], 40u);
    EXPECT_EQ(read.enabledDeviceCount, 1);
}

TEST_F(GpuDeviceManagerTest, DestructionDestroysParkedContextsAndFreesEverything) {
    start(2);
    ASSERT_TRUE(acquire());
    manager->releaseSlot(false);
    std::thread([&] {
        ASSERT_TRUE(acquire(2));
        manager->releaseSlot(false);
    }).join();
    EXPECT_EQ(driver.liveContexts(), 1);  // both uses took slot 0 in turn
    manager.reset();
    gpuDeviceManager = nullptr;
    EXPECT_EQ(driver.liveContexts(), 0);
    EXPECT_EQ(limitsFreed.load(), limitsMade.load());
    EXPECT_EQ(GpuApiPair[0], nullptr);
    EXPECT_EQ(GpuApiPair[1], nullptr);
}

TEST_F(GpuDeviceManagerTest, AtMostSixteenDevicesAreKept) {
    start(1);
    manager.reset();
    livePerformanceSettings.deviceCount = 40;
    GpuApiPair[0] = new GPUCUDAApi();
    manager = std::make_unique<GpuDeviceManager>(makeTestLimits, freeTestLimits);
    EXPECT_EQ(manager->slotCount(), 32u);
    char name[GpuDeviceManager::kDisplayNameSize];
    manager->getDeviceDisplayName(15, name);  // an interface without the devices: no names
    EXPECT_STREQ(name, " #16");
}

// Engine threads take and give back slots all the time; ThreadSanitizer runs
// this test too (scripts/tsan.sh).
TEST_F(GpuDeviceManagerTest, EightThreadsAcquireAndRelease) {
    start(2);
    livePerformanceSettings.trimMemoryOnRelease = 1;
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 60; ++i) {
                GrowingMemoryStack* stack = nullptr;
                int32_t kind = -1;
                if (!manager->acquireSlot(&stack, &kind, 2, true)) continue;
                const int64_t device = manager->getCurrentDevice();
                EXPECT_TRUE(device == 0 || device == 1);
                EXPECT_GT(manager->getMemoryBudget(), 0u);
                EXPECT_NE(manager->getCurrentDeviceLimits(), nullptr);
                {
                    MemoryStackFrame frame(stack);
                    GpuBufferView view;
                    frame.pushDevice(1, {{&view, 4096}});
                    const char data[16] = {};
                    manager->getCurrentApi()->memcpyHtoD(data, view.buffer, sizeof data, 0);
                }
                manager->releaseSlot(true);
                ++served;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(manager->idleSlotCount(), 4u);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(manager->slotOwner(slot), 0u);
    EXPECT_LE(driver.liveContexts(), 4);
}

}  // namespace
}  // namespace lumora
