// The temporal GPU stage on the CUDA interface over the fake driver, with a
// filter set that launches nothing: what the driver's call record shows of
// its transfer streams and of when it waits for the device.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../GpuSlotStandIn.h"
#include "../GpuTestSupport.h"
#include "../RecordingFilterSet.h"
#include "../cuda/FakeCudaDriver.h"
#include "TemporalWindow.h"
#include "engine/gpustages/TemporalStageGpu.h"
#include "gpu/DeviceKernelLimits.h"
#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/cuda/GPUCUDAApi.h"

namespace lumora {
namespace {

constexpr cuda::CUresult kIllegalAddress = 700;

DeviceKernelLimits cudaLimits() {
    std::vector<uint64_t> filter(kFilterKernelCount, 1024), motion(kMotionKernelCount, 1024);
    return computeDeviceKernelLimits({kGpuApiCuda, 750, filter.data(), motion.data()});
}

bool isCopy(const std::string& call) {
    return call.rfind("cuMemcpy", 0) == 0;
}

class TemporalStageGpuCudaTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousSet_ = kernelSetTable.filter[kGpuApiCuda];
        kernelSetTable.filter[kGpuApiCuda] = &set_;
        api_.init();
        api_.createContext(0, false);
        slot_.setMemoryBudget(kTemporalGpuBytesPerPixel * 50000);
    }
    void TearDown() override {
        slotStack_.releaseCachedBlocks();
        hostStack_.releaseCachedBlocks();
        api_.destroyContext();
        kernelSetTable.filter[kGpuApiCuda] = previousSet_;
    }

    void run(test::TemporalWindow& window, test::StageOutput& out) {
        window.prepare(out, 1);
        driver_.clearCalls();
        window.f.engine.runTemporalStageGpu(&window.f.noisyImage, &out.image, out.map.data(),
                                            &window.tree, &hostStack_, &slotStack_);
    }

    FakeCudaDriver driver_;
    CapturedReports reports_;
    GPUCUDAApi api_;
    ScopedApiEntry entry_{kGpuApiCuda, &api_};
    test::RecordingFilterSet set_;
    FilterKernelSet* previousSet_ = nullptr;
    test::SlotStandIn slot_{kGpuApiCuda, &api_, cudaLimits()};
    GrowingMemoryStack slotStack_;
    GrowingMemoryStack hostStack_;
};

TEST_F(TemporalStageGpuCudaTest, EveryGroupWaitsForItsDownloadsBeforeTheNextBegins) {
    ASSERT_EQ(slot_.limits().transferStreams, 2u);
    for (const SampleType type : {stUInt8, stFloat}) {
        SCOPED_TRACE(int(type));
        test::TemporalWindow window(cmLumaRec601, type, 2);
        test::StageOutput out;
        run(window, out);
        EXPECT_EQ(window.tree.takeTile(0), nullptr);
        const std::vector<std::string> calls = driver_.calls();
        // Each group starts its accumulators with three device copies.
        const int groups = driver_.callCount("cuMemcpyDtoD_v2") / 3;
        EXPECT_GT(groups, 1);
        EXPECT_EQ(driver_.callCount("cuCtxSynchronize"), groups);
        int synchronized = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "cuMemcpyDtoD_v2") {
                // A group's first device copy comes after the previous group's wait.
                if (i > 0 && calls[i - 1] != "cuMemcpyDtoD_v2") {
                    const int begun = int(std::count(calls.begin(), calls.begin() + long(i),
                                                     std::string("cuMemcpyDtoD_v2"))) /
                                      3;
                    EXPECT_EQ(synchronized, begun) << "call " << i;
                }
            }
            if (calls[i] != "cuCtxSynchronize") continue;
            ++synchronized;
            EXPECT_TRUE(i > 0 && isCopy(calls[i - 1])) << "the wait follows the downloads";
        }
        // After the last wait nothing is queued any more.
        const auto last = std::find(calls.rbegin(), calls.rend(), "cuCtxSynchronize");
        for (auto it = calls.rbegin(); it != last; ++it) {
            EXPECT_FALSE(isCopy(*it)) << *it;
            EXPECT_NE(*it, "cuLaunchKernel");
        }
        // Neighbours go up on the transfer streams, awaited through events.
        EXPECT_GT(driver_.callCount("cuMemcpy2DAsync_v2"), 0);
        EXPECT_GT(driver_.callCount("cuStreamWaitEvent"), 0);
        EXPECT_EQ(driver_.callCount("cuStreamCreate"), 2);
        EXPECT_EQ(driver_.liveStreams(), 0);
        EXPECT_EQ(driver_.liveEvents(), 0);
        EXPECT_EQ(slotStack_.frameDepth(), 0);
        EXPECT_EQ(hostStack_.frameDepth(), 0);
    }
}

TEST_F(TemporalStageGpuCudaTest, AFailedDownloadWaitsForTheDeviceAndGivesTheGroupBack) {
    test::TemporalWindow window(cmLumaRec601, stFloat, 1);
    test::StageOutput out;
    window.prepare(out, 1);
    // The current frame's three planes go up on the compute stream; the
    // fourth blocking rectangle copy is the first group's first download.
    driver_.failCall("cuMemcpy2D_v2", kIllegalAddress, 4);
    driver_.clearCalls();
    EXPECT_THROW(
        window.f.engine.runTemporalStageGpu(&window.f.noisyImage, &out.image, out.map.data(),
                                            &window.tree, &hostStack_, &slotStack_),
        GPUError);
    const std::vector<std::string> calls = driver_.calls();
    int copies = 0;
    auto at = calls.begin();
    for (; at != calls.end(); ++at) {
        if (*at == "cuMemcpy2D_v2" && ++copies == 4) break;
    }
    ASSERT_NE(at, calls.end());
    EXPECT_NE(std::find(at, calls.end(), "cuCtxSynchronize"), calls.end())
        << "the device is waited for before the group goes back";
    EXPECT_EQ(driver_.liveStreams(), 0);
    EXPECT_EQ(driver_.liveEvents(), 0);
    EXPECT_EQ(slotStack_.frameDepth(), 0);
    EXPECT_EQ(hostStack_.frameDepth(), 0);
    // The group is pending again: the first leaf is there for a CPU caller.
    EXPECT_EQ(window.tree.takeTile(0), window.tree.leafLevel().first);
}

}  // namespace
}  // namespace lumora
