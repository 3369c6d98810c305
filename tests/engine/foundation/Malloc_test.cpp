#include "engine/foundation/Malloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "engine/FakeGpu.h"
#include "engine/FatalBoxRecorder.h"
#include "engine/foundation/BlockHeader.h"
#include "engine/foundation/MallocTesting.h"
#include "platform/GlobalMemory.h"
#include "platform/HeapMemory.h"
#include "platform/InjectedFailures.h"

namespace lumora {
namespace {

constexpr int64_t kMB = 1048576;
constexpr uint64_t kTag = 0xBEEF;

uintptr_t addressOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// A host allocator that hands out deliberately misaligned addresses and
// counts its calls.
struct TestHost {
    static inline std::map<void*, void*> original;
    static inline int allocations = 0;
    static inline bool refuse = false;

    static void* allocate(uint64_t bytes) {
        ++allocations;
        if (refuse) return nullptr;
        char* raw = static_cast<char*>(std::malloc(bytes + 64));
        void* handed = raw + 1 + allocations % 31;
        original[handed] = raw;
        return handed;
    }
    static void release(void* block) {
        std::free(original.at(block));
        original.erase(block);
    }
    static void* otherAllocate(uint64_t) { return nullptr; }
    static void otherRelease(void*) {}
};

class MallocTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestHost::allocations = 0;
        TestHost::refuse = false;
    }
    void TearDown() override {
        setHeapFailuresForTesting(0);
        setGlobalMemoryFailuresForTesting(0);
        resetHostAllocatorForTesting();
        EXPECT_TRUE(TestHost::original.empty()) << "host blocks leaked";
        for (int api = 0; api < 2; ++api) {
            setPinnedMemoryLimit(api, -1);
            setPinnedBytesForTesting(api, 0);
        }
    }

    static void exhaustAllBackEnds() {
        setHeapFailuresForTesting(InjectedFailures::kAlways);
        setGlobalMemoryFailuresForTesting(InjectedFailures::kAlways);
    }
};

// The block lies inside its raw block, 32-byte aligned, with room for the
// header in front and the whole request behind.
void expectWellPlaced(void* block, int64_t size) {
    const BlockHeader& header = *blockHeaderOf(block);
    EXPECT_EQ(addressOf(block) % 32, 0u);
    EXPECT_GE(addressOf(block), addressOf(header.rawAddress) + sizeof(BlockHeader));
    EXPECT_LE(addressOf(block) + uint64_t(size),
              addressOf(header.rawAddress) + uint64_t(size) + 56);
    EXPECT_EQ(header.size, size);
    std::memset(block, 0xA5, size_t(size));  // the sanitizer checks the bounds
}

TEST_F(MallocTest, SizeChoosesHeapOrGlobalMemory) {
    struct Case {
        int64_t size;
        int32_t source;
    };
    for (const Case& c : {Case{0, kSourceHeap}, Case{1, kSourceHeap}, Case{3999999, kSourceHeap},
                          Case{4000000, kSourceGlobal}, Case{9000001, kSourceGlobal}}) {
        SCOPED_TRACE(c.size);
        void* block = Malloc(c.size, kTag);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(blockHeaderOf(block)->source, c.source);
        EXPECT_EQ(blockHeaderOf(block)->pinnedCuda, 0);
        EXPECT_EQ(blockHeaderOf(block)->pinnedOpenCl, 0);
        expectWellPlaced(block, c.size);
        Free(block);
    }
}

TEST_F(MallocTest, FailedHeapFallsBackToGlobalMemory) {
    setHeapFailuresForTesting(1);
    void* block = Malloc(100, kTag);
    EXPECT_EQ(blockHeaderOf(block)->source, kSourceGlobal);
    Free(block);
}

TEST_F(MallocTest, HostAllocatorIsOfferedEverySizeFirst) {
    setHostAllocator(&TestHost::allocate, &TestHost::release);
    std::vector<void*> blocks;
    for (int64_t size : {int64_t{0}, int64_t{33}, int64_t{3999999}, int64_t{4000000}}) {
        void* block = Malloc(size, kTag);
        EXPECT_EQ(blockHeaderOf(block)->source, kSourceHost) << size;
        expectWellPlaced(block, size);  // from misaligned raw addresses
        blocks.push_back(block);
    }
    EXPECT_EQ(TestHost::allocations, 4);
    for (void* block : blocks) Free(block);
}

TEST_F(MallocTest, RefusingHostAllocatorFallsBackToSizeRule) {
    setHostAllocator(&TestHost::allocate, &TestHost::release);
    TestHost::refuse = true;
    void* small = Malloc(3999999, kTag);
    void* large = Malloc(4000000, kTag);
    EXPECT_EQ(blockHeaderOf(small)->source, kSourceHeap);
    EXPECT_EQ(blockHeaderOf(large)->source, kSourceGlobal);
    EXPECT_EQ(TestHost::allocations, 2);
    Free(small);
    Free(large);
}

TEST_F(MallocTest, HostAllocatorIsInstalledOnceAndOnlyAsAPair) {
    setHostAllocator(&TestHost::allocate, nullptr);
    setHostAllocator(nullptr, &TestHost::release);
    void* beforeInstall = Malloc(64, kTag);
    EXPECT_EQ(blockHeaderOf(beforeInstall)->source, kSourceHeap);

    setHostAllocator(&TestHost::allocate, &TestHost::release);
    setHostAllocator(&TestHost::otherAllocate, &TestHost::otherRelease);  // ignored
    void* afterInstall = Malloc(64, kTag);
    EXPECT_EQ(blockHeaderOf(afterInstall)->source, kSourceHost);
    EXPECT_EQ(TestHost::allocations, 1);

    // Each block goes back to where it came from.
    Free(beforeInstall);
    Free(afterInstall);
}

TEST_F(MallocTest, MayFailTagGivesNullWithoutBox) {
    FatalBoxRecorder boxes;
    exhaustAllBackEnds();
    EXPECT_EQ(Malloc(100, kMallocMayFail), nullptr);
    EXPECT_EQ(Malloc(5000000, kMallocMayFail), nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
}

// Memory that runs out at step N: exactly N allocations get through, for
// every N, and the steps asked for are counted either way.
TEST_F(MallocTest, CountedRefusalLetsExactlyTheAllowedStepsThrough) {
    for (int64_t allowed : {0, 1, 3}) {
        SCOPED_TRACE(allowed);
        refuseAllocationsAfterForTesting(allowed);
        std::vector<void*> granted;
        for (int step = 0; step < 5; ++step) {
            if (void* block = Malloc(100, kMallocMayFail)) granted.push_back(block);
        }
        EXPECT_EQ(int64_t(granted.size()), allowed);
        EXPECT_EQ(allocationsCountedForTesting(), 5);
        refuseAllocationsAfterForTesting(-1);
        for (void* block : granted) Free(block);
    }
}

TEST_F(MallocTest, ExhaustionShowsBoxRetriesAndThenThrows) {
    FatalBoxRecorder boxes;
    exhaustAllBackEnds();
    EXPECT_THROW(Malloc(100, kTag), std::bad_alloc);
    ASSERT_EQ(boxes.boxes().size(), 4u);  // the first attempt and three retries
    EXPECT_EQ(boxes.boxes()[0],
              "Error!\nLine: 255\nFunc: Malloc\nError: Lumora (64 bit) cannot get free memory "
              "block from the operating system (or plug-in host).\n(100-byte memory block is "
              "requested from: beef)\n\nPlease make more memory available for application and "
              "retry.");
}

TEST_F(MallocTest, RetrySucceedsWhenMemoryReturns) {
    FatalBoxRecorder boxes;
    setHeapFailuresForTesting(InjectedFailures::kAlways);
    setGlobalMemoryFailuresForTesting(2);
    void* block = Malloc(100, kTag);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(blockHeaderOf(block)->source, kSourceGlobal);
    EXPECT_EQ(boxes.boxes().size(), 2u);
    Free(block);
}

TEST_F(MallocTest, ImpossibleSizesFailWithoutWrapping) {
    for (int64_t size : {int64_t{-1}, INT64_MIN, INT64_MAX, INT64_MAX - 55, INT64_MAX - 8000}) {
        SCOPED_TRACE(size);
        FatalBoxRecorder boxes;
        EXPECT_EQ(Malloc(size, kMallocMayFail), nullptr);
        EXPECT_THROW(Malloc(size, kTag), std::bad_alloc);
        EXPECT_EQ(boxes.boxes().size(), 1u);  // told once, no pointless retries
    }
}

class PageLockedTest : public MallocTest {
protected:
    FakeGpuApi cuda;
    FakeGpuApi openCl;
};

TEST_F(PageLockedTest, WithoutGpuInterfacesItIsAnOrdinaryBlock) {
    void* block = MallocPageLocked(1000, kTag);
    EXPECT_EQ(blockHeaderOf(block)->size, 1000);
    expectWellPlaced(block, 1000);
    Free(block);
}

TEST_F(PageLockedTest, PageAlignedPinnedAndUnpinnedByFree) {
    ScopedGpuApi installCuda(0, &cuda);
    for (int64_t size : {int64_t{1}, int64_t{4096}, int64_t{10000}, int64_t{4000000}}) {
        SCOPED_TRACE(size);
        void* block = MallocPageLocked(size, kTag);
        const BlockHeader& header = *blockHeaderOf(block);
        EXPECT_EQ(addressOf(block) % 4096, 0u);
        EXPECT_GE(addressOf(block), addressOf(header.rawAddress) + sizeof(BlockHeader));
        EXPECT_EQ(header.size, size + 8192);
        EXPECT_EQ(header.pinnedCuda, 1);
        EXPECT_EQ(header.pinnedOpenCl, 0);
        EXPECT_EQ(cuda.pinned.at(block), uint64_t((size + 4095) / 4096 * 4096));
        EXPECT_EQ(pinnedBytesForTesting(0), size + 8192);
        std::memset(block, 0x5A, size_t(size));

        Free(block);
        EXPECT_TRUE(cuda.pinned.empty());
        EXPECT_EQ(pinnedBytesForTesting(0), 0);
    }
}

TEST_F(PageLockedTest, PinningStopsAtTheLimitPerInterface) {
    ScopedGpuApi installCuda(0, &cuda);
    ScopedGpuApi installOpenCl(1, &openCl);
    setPinnedMemoryLimit(0, 100 * kMB);
    setPinnedBytesForTesting(0, 60 * kMB);

    void* tooMuch = MallocPageLocked(50 * kMB, kTag);  // 60 + 50 is not below 100
    EXPECT_EQ(blockHeaderOf(tooMuch)->pinnedCuda, 0);
    EXPECT_EQ(blockHeaderOf(tooMuch)->pinnedOpenCl, 1);  // no limit there
    EXPECT_EQ(pinnedBytesForTesting(0), 60 * kMB);

    void* fits = MallocPageLocked(30 * kMB, kTag);
    EXPECT_EQ(blockHeaderOf(fits)->pinnedCuda, 1);
    EXPECT_EQ(pinnedBytesForTesting(0), 90 * kMB + 8192);
    EXPECT_EQ(pinnedBytesForTesting(1), 80 * kMB + 2 * 8192);

    Free(tooMuch);
    Free(fits);
    EXPECT_EQ(pinnedBytesForTesting(0), 60 * kMB);
    EXPECT_EQ(pinnedBytesForTesting(1), 0);
    EXPECT_EQ(cuda.unpinCalls, std::vector<void*>{fits});
}

TEST_F(PageLockedTest, FailedPinStillGivesAUsableBlock) {
    ScopedGpuApi installCuda(0, &cuda);
    cuda.pinSucceeds = false;
    void* block = MallocPageLocked(5000, kTag);
    EXPECT_EQ(addressOf(block) % 4096, 0u);
    EXPECT_EQ(blockHeaderOf(block)->pinnedCuda, 0);
    EXPECT_EQ(pinnedBytesForTesting(0), 0);
    std::memset(block, 1, 5000);
    Free(block);
    EXPECT_TRUE(cuda.unpinCalls.empty());
}

TEST_F(PageLockedTest, FreeAfterTheInterfaceIsGoneStillBalancesTheCount) {
    void* block = nullptr;
    {
        ScopedGpuApi installCuda(0, &cuda);
        block = MallocPageLocked(5000, kTag);
    }
    Free(block);
    EXPECT_TRUE(cuda.unpinCalls.empty());
    EXPECT_EQ(pinnedBytesForTesting(0), 0);
}

TEST_F(PageLockedTest, ImpossibleSizesFailWithoutWrapping) {
    ScopedGpuApi installCuda(0, &cuda);
    FatalBoxRecorder boxes;
    for (int64_t size : {int64_t{-5}, INT64_MAX, INT64_MAX - 8192}) {
        EXPECT_EQ(MallocPageLocked(size, kMallocMayFail), nullptr) << size;
        EXPECT_THROW(MallocPageLocked(size, kTag), std::bad_alloc) << size;
    }
    EXPECT_TRUE(cuda.pinned.empty());
}

TEST_F(PageLockedTest, ExhaustedMayFailRequestGivesNull) {
    ScopedGpuApi installCuda(0, &cuda);
    exhaustAllBackEnds();
    EXPECT_EQ(MallocPageLocked(100, kMallocMayFail), nullptr);
    EXPECT_TRUE(cuda.pinned.empty());
}

TEST_F(MallocTest, ConcurrentAllocationsStayIntact) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                const int64_t size = 1 + (i * 7919 + t * 104729) % 20000;
                auto* block = static_cast<unsigned char*>(Malloc(size, kTag));
                std::memset(block, t, size_t(size));
                EXPECT_EQ(block[size - 1], t);
                Free(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace lumora
