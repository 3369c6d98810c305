#include "gpu/kernels/KernelSetRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetDispatch.h"
#include "gpu/KernelSetTable.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"
#include "gpu/opencl/OpenClTestSupport.h"

namespace lumora::test {

namespace {

GPUOCLApi* api = nullptr;
std::mutex launchedMutex;
std::set<std::string> launched[2];

// With LUMORA_KERNEL_TEST_REQUIRE_ALL set, a run that never launched some
// kernel of a set through it fails at its end.
class EveryKernelLaunched : public ::testing::Environment {
public:
    void TearDown() override {
        if (!KernelSetRunner::selected() ||
            std::getenv("LUMORA_KERNEL_TEST_REQUIRE_ALL") == nullptr)
            return;
        const KernelDescription* kernels[2] = {kFilterKernels, kMotionKernels};
        const int counts[2] = {kFilterKernelCount, kMotionKernelCount};
        std::lock_guard<std::mutex> guard(launchedMutex);
        for (int p = 0; p < 2; ++p) {
            for (int s = 0; s < counts[p]; ++s) {
                EXPECT_EQ(launched[p].count(kernels[p][s].name), 1u)
                    << kernels[p][s].name << " never ran through its kernel set";
            }
        }
    }
};

::testing::Environment* const everyKernelLaunched =
    ::testing::AddGlobalTestEnvironment(new EveryKernelLaunched);

}  // namespace

bool KernelSetRunner::selected() {
    const char* runner = std::getenv("LUMORA_KERNEL_TEST_RUNNER");
    return runner != nullptr && std::strcmp(runner, "sets") == 0;
}

bool KernelSetRunner::open(cl_context* context, cl_command_queue* queue, cl_device_id* device,
                           std::string& reason) {
    if (!selectPocl()) {
        reason = poclSkipReason();
        return false;
    }
    setOpenClDevicePolicy(poclDevicePolicy());
    registerOpenClFilterKernels();
    registerOpenClMotionKernels();
    api = new GPUOCLApi;
    GpuApiPair[kGpuApiOpenCl] = api;
    try {
        api->init();
        std::string log;
        if (!api->testDevice(0, &log)) {
            reason = "the OpenCL interface refuses its first device:\n" + log;
            return false;
        }
        api->createContext(0, false);
        *context = api->context();
        *queue = api->queue();
    } catch (const GPUError& error) {
        reason = "the OpenCL interface fails, error code " + std::to_string(error.code());
        return false;
    }
    return clGetCommandQueueInfo(*queue, CL_QUEUE_DEVICE, sizeof *device, device, nullptr) ==
           CL_SUCCESS;
}

void KernelSetRunner::launch(OpenClTestDevice::Program program, const std::string& name,
                             KernelDim3 grid, KernelDim3 block,
                             const std::vector<KernelArg>& args) {
    std::vector<SetArgument> arguments;
    for (const KernelArg& a : args) {
        SetArgument s{a.kind == KernelArg::kBuffer ? 'b' : a.kind == KernelArg::kInt ? 'i' : 'f'};
        s.buffer = uint64_t(reinterpret_cast<uintptr_t>(a.buffer));
        s.i = a.i;
        s.f = a.f;
        arguments.push_back(s);
    }
    try {
        if (program == OpenClTestDevice::kFilter && name == "computeNoiseMaps") {
            // The kernel reads the thread's uploaded tables, not buffers of the caller.
            ASSERT_GE(arguments.size(), size_t(kNoiseTableCount));
            const size_t first = arguments.size() - kNoiseTableCount;
            std::vector<uint8_t> table(kNoiseTableBytes);
            for (int k = 0; k < kNoiseTableCount; ++k) {
                const cl_mem buffer = args[first + size_t(k)].buffer;
                ASSERT_EQ(clEnqueueReadBuffer(api->queue(), buffer, CL_TRUE, 0, table.size(),
                                              table.data(), 0, nullptr, nullptr),
                          CL_SUCCESS);
                filterKernelSet(kGpuApiOpenCl)->uploadConstantTable(table.data(), k, table.size());
            }
            arguments.resize(first);
        }
        const bool known =
            program == OpenClTestDevice::kFilter
                ? launchByName(*filterKernelSet(kGpuApiOpenCl), name, grid, block, arguments)
                : launchByName(*motionKernelSet(kGpuApiOpenCl), name, grid, block, arguments);
        ASSERT_TRUE(known) << name;
        api->synchronize();
    } catch (const GPUError& error) {
        FAIL() << name << " through its kernel set: GPU error code " << error.code();
    }
    std::lock_guard<std::mutex> guard(launchedMutex);
    launched[program].insert(name);
}

}  // namespace lumora::test
