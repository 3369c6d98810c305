#include "engine/foundation/GrowingMemoryStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "engine/CountedAllocations.h"
#include "engine/FakeGpu.h"
#include "engine/FatalBoxRecorder.h"
#include "engine/foundation/BlockHeader.h"
#include "engine/foundation/Malloc.h"
#include "engine/foundation/MallocTesting.h"
#include "gpu/GpuBufferView.h"
#include "platform/GlobalMemory.h"
#include "platform/HeapMemory.h"
#include "platform/InjectedFailures.h"

namespace lumora {
namespace {

constexpr uint64_t kTag = 0x51;
constexpr int32_t kHost = GrowingMemoryStack::kHostPool;
constexpr int32_t kDevice = GrowingMemoryStack::kDevicePool;
constexpr int32_t kPageLocked = GrowingMemoryStack::kPageLockedPool;

const char* const kOverflowBox =
    "Error!\nLine: 405\nFunc: GrowingMemoryStack::DoAllocate\nError: Memory stack overflow!";

TEST(GrowingMemoryStackTest, HostFramePacksRoundedPartsIntoOneBlock) {
    GrowingMemoryStack stack;
    float* first = nullptr;
    char* empty = reinterpret_cast<char*>(1);
    int* third = nullptr;
    stack.pushFrame(kTag, {{first, 10}, {empty, 0}, {third, 40}});
    EXPECT_EQ(stack.pooledBytes(kHost), 96);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(third) - reinterpret_cast<char*>(first), 32);
    std::memset(third, 0, 40);
    EXPECT_EQ(stack.pop(), 1);

    // A frame of empty parts takes no block.
    stack.pushFrame(kTag, {{first, 0}});
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(stack.pop(), 0);
    EXPECT_EQ(stack.frameDepth(), 0);
}

TEST(GrowingMemoryStackTest, CachedBlockIsReusedUntilARequestOutgrowsIt) {
    GrowingMemoryStack stack;
    void* hundred = stack.pushBlock(100, kTag);
    stack.pop();
    EXPECT_EQ(stack.pushBlock(80, kTag), hundred);
    EXPECT_EQ(stack.pooledBytes(kHost), 100);
    stack.pop();
    void* larger = stack.pushBlock(200, kTag);
    std::memset(larger, 0, 200);
    EXPECT_EQ(stack.pooledBytes(kHost), 200);
    stack.pop();
}

TEST(GrowingMemoryStackTest, BestFittingCachedBlockIsSwappedIntoPlace) {
    GrowingMemoryStack stack;
    void* fifty = stack.pushBlock(50, kTag);
    void* hundred = stack.pushBlock(100, kTag);
    stack.pop();
    stack.pop();
    EXPECT_EQ(stack.pushBlock(60, kTag), hundred);
    EXPECT_EQ(stack.pushBlock(40, kTag), fifty);
    EXPECT_EQ(stack.pooledBytes(kHost), 150);
    stack.pop();
    stack.pop();
}

// Two participants of a pass: one held a frame of its caller below the pass
// and nested two pushes; the other pushed once. Afterwards both hold, above
// their bases, two blocks as large as the largest used, so that either can
// run the deeper work next time without growing.
TEST(GrowingMemoryStackTest, SharedGrowthGivesEveryStackTheDeepestAndLargestUse) {
    GrowingMemoryStack stacks[2];
    stacks[0].pushBlock(1000, kTag);  // the caller's own frame, held through the pass
    const int64_t bases[2] = {1, 0};
    for (GrowingMemoryStack& stack : stacks) stack.resetPeakHostBlocks();
    stacks[0].pushBlock(300, kTag);
    stacks[0].pushBlock(200, kTag);
    stacks[0].pop();
    stacks[0].pop();
    stacks[1].pushBlock(100, kTag);
    stacks[1].pop();
    shareStackGrowth(stacks, bases, 2);
    EXPECT_EQ(stacks[0].blockSize(kHost, 0), 1000);  // held: untouched
    for (int64_t k = 0; k < 2; ++k) {
        for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(stacks[k].blockSize(kHost, bases[k] + j), 300);
        EXPECT_EQ(stacks[k].blockSize(kHost, bases[k] + 2), 0);
    }
    // The deeper work on the other stack now reuses its blocks.
    const int64_t pooled = stacks[1].pooledBytes(kHost);
    stacks[1].pushBlock(300, kTag);
    stacks[1].pushBlock(300, kTag);
    stacks[1].pop();
    stacks[1].pop();
    EXPECT_EQ(stacks[1].pooledBytes(kHost), pooled);
    stacks[0].pop();
}

// A large block cached from earlier work served a small push of the pass:
// the other stack gets a block of the request's size, not of that block's,
// and then runs the same work without allocating.
TEST(GrowingMemoryStackTest, SharedGrowthFollowsRequestsNotTheBlocksThatServedThem) {
    using testing_support::allocations;
    using testing_support::countingAllocations;
    setHostAllocator(testing_support::countingHostAllocate, testing_support::countingHostFree);
    {
        GrowingMemoryStack stacks[2];
        stacks[0].pushBlock(1 << 20, kTag);
        stacks[0].pop();
        const int64_t bases[2] = {0, 0};
        for (GrowingMemoryStack& stack : stacks) stack.resetPeakHostBlocks();
        stacks[0].pushBlock(300, kTag);
        stacks[0].pop();
        stacks[1].pushBlock(100, kTag);
        stacks[1].pop();
        EXPECT_EQ(stacks[0].largestHostRequest(), 300);
        shareStackGrowth(stacks, bases, 2);
        EXPECT_EQ(stacks[0].blockSize(kHost, 0), 1 << 20);  // blocks never shrink
        EXPECT_EQ(stacks[1].blockSize(kHost, 0), 300);
        allocations = 0;
        countingAllocations = true;
        stacks[1].pushBlock(300, kTag);
        stacks[1].pop();
        countingAllocations = false;
        EXPECT_EQ(allocations.load(), 0);
    }
    resetHostAllocatorForTesting();
}

TEST(GrowingMemoryStackTest, ZeroBytePushOnEmptySlotGivesNullAndCountsABlock) {
    GrowingMemoryStack stack;
    EXPECT_EQ(stack.pushBlock(0, kTag), nullptr);
    void* above = stack.pushBlock(100, kTag);
    EXPECT_NE(above, nullptr);
    EXPECT_EQ(stack.pop(), 1);
    EXPECT_EQ(stack.pop(), 1);
    // The block above the empty slot is still given back (the leak checker
    // of the sanitizer build would report it otherwise).
    stack.releaseCachedBlocks();
    EXPECT_EQ(stack.pooledBytes(kHost), 0);
}

TEST(GrowingMemoryStackTest, ReleaseKeepsHeldBlocksAndFreesCachedOnes) {
    GrowingMemoryStack stack;
    void* held = stack.pushBlock(100, kTag);
    stack.pushBlock(200, kTag);
    stack.pushBlock(300, kTag);
    stack.pop();
    stack.pop();
    stack.releaseCachedBlocks();
    EXPECT_EQ(stack.pooledBytes(kHost), 100);
    std::memset(held, 0, 100);
    stack.pop();
}

TEST(GrowingMemoryStackTest, InvalidSizesFailBeforeAnythingChanges) {
    GrowingMemoryStack stack;
    void* part = nullptr;
    EXPECT_THROW(stack.pushBlock(-1, kTag), std::bad_alloc);
    EXPECT_THROW(stack.pushFrame(kTag, {{part, 10}, {part, INT64_MAX}}), std::bad_alloc);
    EXPECT_THROW(stack.pushFrame(kTag, {{part, INT64_MAX / 4}, {part, INT64_MAX / 4}}),
                 std::bad_alloc);
    EXPECT_EQ(stack.frameDepth(), 0);
    EXPECT_EQ(stack.pooledBytes(kHost), 0);
}

TEST(GrowingMemoryStackTest, MayFailTagGivesNullPartsWhenMemoryIsExhausted) {
    GrowingMemoryStack stack;
    setHeapFailuresForTesting(InjectedFailures::kAlways);
    setGlobalMemoryFailuresForTesting(InjectedFailures::kAlways);
    int* part = reinterpret_cast<int*>(1);
    void* block = stack.pushBlock(100, kMallocMayFail);
    stack.pushFrame(kMallocMayFail, {{part, 64}});
    setHeapFailuresForTesting(0);
    setGlobalMemoryFailuresForTesting(0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(stack.pooledBytes(kHost), 0);
    EXPECT_EQ(stack.pop(), 1);
    EXPECT_EQ(stack.pop(), 1);
    // The empty slots are filled by the next pushes.
    EXPECT_NE(stack.pushBlock(100, kTag), nullptr);
    stack.pop();
}

TEST(GrowingMemoryStackTest, SixtyFifthFrameIsReportedAndRefused) {
    FatalBoxRecorder boxes;
    GrowingMemoryStack stack;
    std::vector<void*> blocks;
    for (int k = 0; k < 64; ++k) blocks.push_back(stack.pushBlock(8, kTag));
    EXPECT_THROW(stack.pushBlock(8, kTag), std::bad_alloc);
    void* part = nullptr;
    EXPECT_THROW(stack.pushFrame(kTag, {{part, 0}}), std::bad_alloc);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0], kOverflowBox);
    EXPECT_EQ(stack.frameDepth(), 64);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(stack.pop(), 1);
    EXPECT_EQ(stack.pooledBytes(kHost), 64 * 8);
}

TEST(GrowingMemoryStackTest, PopOfAnEmptyStackChangesNothing) {
    GrowingMemoryStack stack;
    void* block = stack.pushBlock(10, kTag);
    stack.pop();
    EXPECT_EQ(stack.pop(), 0);
    EXPECT_EQ(stack.frameDepth(), 0);
    EXPECT_EQ(stack.pushBlock(10, kTag), block);
    stack.pop();
}

TEST(GrowingMemoryStackTest, UnbalancedDestructionIsReportedOncePerProcess) {
    GrowingMemoryStack::resetBalanceReportForTesting();
    FatalBoxRecorder boxes;
    std::vector<void*> stillPushed;
    {
        GrowingMemoryStack stack;
        stillPushed.push_back(stack.pushBlock(16, kTag));
        stillPushed.push_back(stack.pushBlock(16, kTag));
        stack.pushBlock(16, kTag);
        stack.pop();
    }
    // The destructor leaves the blocks of frames still pushed to their users.
    for (void* block : stillPushed) Free(block);
    {
        GrowingMemoryStack stack;
        stack.pushBlock(0, kTag);
    }
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(
        boxes.boxes()[0],
        "Error!\nLine: 704\nFunc: GrowingMemoryStack::~GrowingMemoryStack\nError: Balance: 2");
}

TEST(MemoryStackFrameTest, PopsWhatItPushedAlsoOnException) {
    GrowingMemoryStack stack;
    stack.pushBlock(8, kTag);
    try {
        MemoryStackFrame frame(&stack);
        float* a = nullptr;
        float* b = nullptr;
        frame.push(kTag, {{a, 100}});
        frame.push(kTag, {{b, 0}});
        frame.pushPageLocked(100, kTag);
        EXPECT_EQ(stack.frameDepth(), 4);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(stack.frameDepth(), 1);
    stack.pop();
}

TEST(MemoryStackFrameTest, FailedPushIsNotPoppedTwice) {
    GrowingMemoryStack stack;
    {
        MemoryStackFrame frame(&stack);
        EXPECT_THROW(frame.pushPageLocked(-1, kTag), std::bad_alloc);
    }
    EXPECT_EQ(stack.frameDepth(), 0);
}

class DeviceStackTest : public ::testing::Test {
protected:
    FakeGpuApi api;
};

TEST_F(DeviceStackTest, CudaPacksPartsIntoChunksOfAboutFiftyMegabytes) {
    FakeGpuDeviceManager manager(kGpuApiCuda, &api);
    ScopedDeviceManager install(&manager);
    GrowingMemoryStack stack;
    GpuBufferView views[3];
    stack.pushDeviceFrame(kTag,
                          {{&views[0], 30000000}, {&views[1], 30000000}, {&views[2], 30000000}});
    // 30,000,000 rounded to 256 bytes is 30,000,128.
    EXPECT_EQ(api.deviceRequests, (std::vector<uint64_t>{60000256, 30000128}));
    EXPECT_EQ(views[1].buffer - views[0].buffer, 30000128u);
    EXPECT_NE(views[2].buffer, views[0].buffer);
    EXPECT_EQ(views[2].elementOffset, 0);
    EXPECT_EQ(stack.pooledBytes(kDevice), 90000384);
    EXPECT_EQ(stack.pop(), 2);
}

TEST_F(DeviceStackTest, OpenClGivesEveryPartItsOwnBuffer) {
    FakeGpuDeviceManager manager(kGpuApiOpenCl, &api);
    ScopedDeviceManager install(&manager);
    GrowingMemoryStack stack;
    GpuBufferView views[4];
    const int64_t sizes[4] = {10, 0, 20, 30};
    stack.pushDeviceFrame(kTag, 4, sizes, views);
    EXPECT_EQ(api.deviceRequests, (std::vector<uint64_t>{16, 32, 32}));  // 16-byte granules
    EXPECT_EQ(views[1].buffer, 0u);
    EXPECT_EQ(api.liveDeviceBlocks.count(views[0].buffer), 1u);
    EXPECT_EQ(api.liveDeviceBlocks.count(views[2].buffer), 1u);
    EXPECT_EQ(api.liveDeviceBlocks.count(views[3].buffer), 1u);
    EXPECT_EQ(stack.pop(), 3);
}

TEST_F(DeviceStackTest, DeviceBlocksAreReusedBestFitAndFreedOnRelease) {
    FakeGpuDeviceManager manager(kGpuApiOpenCl, &api);
    ScopedDeviceManager install(&manager);
    {
        GrowingMemoryStack stack;
        GpuBufferView big;
        GpuBufferView small;
        stack.pushDeviceFrame(kTag, {{&big, 1000}, {&small, 100}});
        stack.pop();
        // The device pool always takes the smallest fitting block.
        GpuBufferView reused;
        stack.pushDeviceFrame(kTag, {{&reused, 50}});
        EXPECT_EQ(reused.buffer, small.buffer);
        stack.releaseCachedBlocks();
        EXPECT_EQ(api.freedDeviceBlocks, std::vector<uint64_t>{big.buffer});
        EXPECT_EQ(stack.pooledBytes(kDevice), 112);
        stack.pop();
    }
    EXPECT_TRUE(api.liveDeviceBlocks.empty());  // the destructor freed the rest
}

TEST_F(DeviceStackTest, GpuErrorUndoesThePartialFrame) {
    FakeGpuDeviceManager manager(kGpuApiOpenCl, &api);
    ScopedDeviceManager install(&manager);
    GrowingMemoryStack stack;
    GpuBufferView views[3];
    api.failAfterMallocs = 1;
    EXPECT_THROW(stack.pushDeviceFrame(kTag, {{&views[0], 64}, {&views[1], 64}, {&views[2], 64}}),
                 GPUError);
    EXPECT_EQ(stack.frameDepth(), 0);
    api.failAfterMallocs = -1;
    // The block taken before the failure is cached and served again from slot 0.
    GpuBufferView again;
    stack.pushDeviceFrame(kTag, {{&again, 64}});
    EXPECT_EQ(again.buffer, views[0].buffer);
    EXPECT_EQ(api.deviceRequests.size(), 1u);
    stack.pop();
}

TEST_F(DeviceStackTest, SixtyFifthDeviceBlockIsReportedAndTheFrameUndone) {
    FakeGpuDeviceManager manager(kGpuApiOpenCl, &api);
    ScopedDeviceManager install(&manager);
    FatalBoxRecorder boxes;
    GrowingMemoryStack stack;
    std::vector<int64_t> sizes(65, 16);
    std::vector<GpuBufferView> views(65);
    EXPECT_THROW(stack.pushDeviceFrame(kTag, 65, sizes.data(), views.data()), std::bad_alloc);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0], kOverflowBox);
    EXPECT_EQ(stack.frameDepth(), 0);
    EXPECT_EQ(stack.pooledBytes(kDevice), 64 * 16);
    stack.pushDeviceFrame(kTag, 64, sizes.data(), views.data());
    EXPECT_EQ(stack.pop(), 64);
}

TEST_F(DeviceStackTest, DevicePushWithoutGpuInterfaceFails) {
    GrowingMemoryStack stack;
    GpuBufferView view;
    EXPECT_THROW(stack.pushDeviceFrame(kTag, {{&view, 64}}), GPUError);
    EXPECT_EQ(stack.frameDepth(), 0);
}

TEST_F(DeviceStackTest, PageLockedPoolPinsAndItsBlocksAreUnpinnedWhenFreed) {
    ScopedGpuApi installCuda(0, &api);
    {
        GrowingMemoryStack stack;
        void* block = stack.pushPageLockedBlock(10000, kTag);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
        EXPECT_EQ(blockHeaderOf(block)->pinnedCuda, 1);
        EXPECT_EQ(stack.pooledBytes(kPageLocked), 10000);
        stack.pop();
    }
    EXPECT_TRUE(api.pinned.empty());
    EXPECT_EQ(pinnedBytesForTesting(0), 0);
}

}  // namespace
}  // namespace lumora
