#pragma once

// A test fixture whose thread holds a GPU slot on the portable CPU runtime:
// the OpenCL kernel sets registered (the launch limits need both), one context of the OpenCL
// interface and the slot stand-in, with a device memory stack for the slot.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../GpuSlotStandIn.h"
#include "../GpuTestSupport.h"
#include "../opencl/OpenClTestSupport.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"

namespace lumora::test {

template <class Api = GPUOCLApi>
class PoclSlotFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!selectPocl()) GTEST_SKIP() << poclSkipReason();
        registerOpenClFilterKernels();
        registerOpenClMotionKernels();
        registered_ = true;
        api_ = std::make_unique<Api>();
        entry_ = std::make_unique<ScopedApiEntry>(kGpuApiOpenCl, api_.get());
        api_->init();
        api_->createContext(0, false);
        DeviceKernelLimits* limits = makeKernelSetLimits(kGpuApiOpenCl);
        slot_ = std::make_unique<SlotStandIn>(kGpuApiOpenCl, api_.get(), *limits);
        freeKernelSetLimits(limits);
        slotStack_ = std::make_unique<GrowingMemoryStack>();
    }
    void TearDown() override {
        if (!registered_) return;
        api_->ensureSynchronized();
        for (uint64_t buffer : buffers_) api_->freeGPU(buffer);
        slotStack_->releaseCachedBlocks();
        slotStack_.reset();
        slot_.reset();
        api_->destroyContext();
        entry_.reset();
        api_.reset();
        unregisterOpenClFilterKernels();
        unregisterOpenClMotionKernels();
    }

    // A device buffer of floats holding the values (freed by TearDown).
    GpuBufferView upload(const std::vector<float>& values) {
        buffers_.push_back(api_->mallocGPU(values.size() * sizeof(float)));
        api_->memcpyHtoD(values.data(), buffers_.back(), uint32_t(values.size() * sizeof(float)),
                         0);
        return {buffers_.back(), 0};
    }
    std::vector<float> download(const GpuBufferView& view, size_t count) {
        api_->ensureSynchronized();
        std::vector<float> values(count);
        api_->memcpyDtoH(view.buffer, values.data(), uint32_t(count * sizeof(float)),
                         uint64_t(view.elementOffset) * sizeof(float));
        return values;
    }

    ScopedDevicePolicy policy_{poclDevicePolicy()};
    std::unique_ptr<Api> api_;
    std::unique_ptr<ScopedApiEntry> entry_;
    std::unique_ptr<SlotStandIn> slot_;
    std::unique_ptr<GrowingMemoryStack> slotStack_;
    std::vector<uint64_t> buffers_;
    bool registered_ = false;
};

}  // namespace lumora::test
