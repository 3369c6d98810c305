// The fault points: which call fails, how often, from how many threads, and
// what the OpenCL interface and kernel sets do with an injected failure.

#include "gpu/GpuFaultInjection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "GpuSlotStandIn.h"
#include "GpuTestSupport.h"
#include "engine/PoclSlotFixture.h"
#include "gpu/FilterKernelSet.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuBufferOperations.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/KernelSetTable.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"
#include "opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

// Armed faults and call counts are reached through static functions, so they outlive a test.
// Clearing them on entry makes the counts start at zero, and clearing them on exit, also after a
// failed assertion, keeps a leftover fault from hitting a later test.
struct FaultReset {
    FaultReset() { GpuFaultInjection::reset(); }
    ~FaultReset() { GpuFaultInjection::reset(); }
};

TEST(GpuFaultInjectionTest, TheKthCallFailsOnceAndOnlyItsKindCounts) {
    FaultReset reset;
    EXPECT_FALSE(gpuFaultFires(GpuFaultKind::copy));
    // The count to failure starts at the arming: the copy call made before it does not use up one
    // of the three, and neither does the launch call below. The third copy call from here fails
    // and disarms the kind.
    GpuFaultInjection::arm(GpuFaultKind::copy, 3);
    EXPECT_TRUE(GpuFaultInjection::armed(GpuFaultKind::copy));
    EXPECT_FALSE(gpuFaultFires(GpuFaultKind::launch));
    EXPECT_FALSE(gpuFaultFires(GpuFaultKind::copy));
    EXPECT_FALSE(gpuFaultFires(GpuFaultKind::copy));
    EXPECT_TRUE(gpuFaultFires(GpuFaultKind::copy));
    EXPECT_FALSE(GpuFaultInjection::armed(GpuFaultKind::copy));
    EXPECT_FALSE(gpuFaultFires(GpuFaultKind::copy));
    // Calls are counted whether armed or not: one before the arming, two that pass, one that fails
    // and one after it make 5.
    EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::copy), 5);
    EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::launch), 1);

    GpuFaultInjection::arm(GpuFaultKind::launch, 1);
    // Arming with 0 replaces the pending fault with none, so the next launch call passes although
    // it was set to fail.
    GpuFaultInjection::arm(GpuFaultKind::launch, 0);
    EXPECT_FALSE(gpuFaultFires(GpuFaultKind::launch));
}

TEST(GpuFaultInjectionTest, AFaultPointRaisesItsErrorWhenArmed) {
    FaultReset reset;
    EXPECT_NO_THROW(gpuFaultPoint(GpuFaultKind::motionLevel));
    GpuFaultInjection::arm(GpuFaultKind::motionLevel, 1);
    try {
        // The optional last argument is the error to throw; its kind is what tells it apart in the
        // handler.
        gpuFaultPoint(GpuFaultKind::motionLevel, "MotionTest::level",
                      GPUError(0, true, gekNotSupported));
        FAIL() << "no error";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekNotSupported);
    }
    EXPECT_NO_THROW(gpuFaultPoint(GpuFaultKind::motionLevel));
    EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::motionLevel), 3);
}

TEST(GpuFaultInjectionTest, RacingThreadsSeeExactlyOneFailure) {
    FaultReset reset;
    constexpr int kThreads = 4;
    constexpr int kCalls = 20000;
    // One thread makes only 20000 calls, so call 30000 is reached only if the threads share one
    // counter; the 80000 calls in all are enough to pass it.
    GpuFaultInjection::arm(GpuFaultKind::allocation, 30000);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                if (gpuFaultFires(GpuFaultKind::allocation)) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 1);
    // A total of exactly 80000 shows that no increment was lost in the race.
    EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::allocation), kThreads * kCalls);
}

// Every injected failure of the OpenCL interface and its kernel sets is a
// GPUError the caller sees, and the context stays usable afterwards.
class GpuFaultInjectionOpenClTest : public test::PoclSlotFixture<> {
protected:
    template <class Operation>
    void expectOneInjectedFailure(GpuFaultKind kind, Operation operation) {
        // Arming with 1 fails the next call of this kind, so the operation must reach such a call
        // and must be repeatable. The second run shows that the failure left the context usable.
        GpuFaultInjection::arm(kind, 1);
        EXPECT_THROW(operation(), GPUError);
        EXPECT_FALSE(GpuFaultInjection::armed(kind));
        EXPECT_NO_THROW(operation());
    }

    // A member of the derived class is destroyed before its base, so no fault is still armed when
    // the base fixture's destructor runs.
    FaultReset reset_;
};

TEST_F(GpuFaultInjectionOpenClTest, EachKindFailsItsOperation) {
    const uint64_t buffer = api_->mallocGPU(256);
    std::vector<uint8_t> host(256, 7);
    expectOneInjectedFailure(GpuFaultKind::copy,
                             [&] { api_->memcpyHtoD(host.data(), buffer, 256, 0); });
    expectOneInjectedFailure(GpuFaultKind::copy,
                             [&] { api_->memcpyDtoH(buffer, host.data(), 256, 0); });
    // Synchronizing inside the operation means that an error reported only when the queued work
    // completes would be caught here too.
    expectOneInjectedFailure(GpuFaultKind::launch, [&] {
        clearDeviceBuffer(buffer, 0, 256);
        api_->synchronize();
    });
    std::vector<float> table(64, 1.0f);
    expectOneInjectedFailure(GpuFaultKind::constantUpload, [&] {
        filterKernelSet(kGpuApiOpenCl)
            ->uploadConstantTable(table.data(), 0, table.size() * sizeof(float));
    });
    // The refused call throws before anything is recorded, so only buffers that were really handed
    // out are freed below.
    std::vector<uint64_t> made;
    expectOneInjectedFailure(GpuFaultKind::allocation, [&] {
        const uint64_t extra = api_->mallocGPU(64);
        if (extra != 0) made.push_back(extra);
    });
    for (uint64_t extra : made) api_->freeGPU(extra);
    api_->freeGPU(buffer);

    uint64_t key = 0;
    api_->releaseContext(&key);
    // Taking a parked context back and creating a new one share this fault kind, so it is armed
    // again for each of them.
    GpuFaultInjection::arm(GpuFaultKind::context, 1);
    EXPECT_THROW(api_->acquireContext(key), GPUError);
    api_->acquireContext(key);  // still parked after the refused call
    api_->destroyContext();
    GpuFaultInjection::arm(GpuFaultKind::context, 1);
    EXPECT_THROW(api_->createContext(0, false), GPUError);
    // Leaves the thread with a context again, as it had when the test began.
    api_->createContext(0, false);
}

}  // namespace
}  // namespace lumora
