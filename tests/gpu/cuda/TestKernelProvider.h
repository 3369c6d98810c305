#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "gpu/cuda/CudaKernelProviders.h"

namespace lumora {

// A kernel provider that hands out a dummy image, records its callbacks and
// can refuse at any step. Registered for the scope of the object.
struct TestKernelProvider {
    enum class Refusal { none, noImage, emptyImage, moduleRefused };

    TestKernelProvider();
    ~TestKernelProvider();

    static std::vector<std::string> events();
    static void clearEvents();
    static Refusal refusal;
    // Called inside onContextDestroyed, to see what the driver did before it.
    static void (*onDestroyedProbe)();
    CUDAKernelImageProvider row;
};

}  // namespace lumora
