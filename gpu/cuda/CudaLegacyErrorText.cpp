#include <cstdint>

#include "gpu/cuda/GPUCUDAApi.h"

namespace lumora {

namespace {

struct ResultText {
    int32_t result;
    const char* text;
};

// Drivers before 6.0 cannot describe their results themselves.
constexpr ResultText kTexts[] = {
    {0, "No errors"},
    {1, "Invalid value"},
    {2, "Out of memory"},
    {3, "Driver not initialized"},
    {4, "Driver deinitialized"},
    {5, "Profiler disabled"},
    {6, "Profiler not initialized"},
    {7, "Profiler already started"},
    {8, "Profiler already stopped"},
    {100, "No CUDA-capable device available"},
    {101, "Invalid device"},
    {200, "Invalid kernel image"},
    {201, "Invalid context"},
    {202, "Context already current"},
    {205, "Map failed"},
    {206, "Unmap failed"},
    {207, "Array is mapped"},
    {208, "Already mapped"},
    {209, "No binary for GPU"},
    {210, "Already acquired"},
    {211, "Not mapped"},
    {212, "Mapped resource not available for access as an array"},
    {213, "Mapped resource not available for access as a pointer"},
    {214, "Uncorrectable ECC error detected"},
    {215, "CUlimit not supported by device"},
    {216, "Context already in use"},
    {217, "Peer access is not supported across the given devices"},
    {300, "Invalid source"},
    {301, "File not found"},
    {302, "Link to a shared object failed to resolve"},
    {303, "Shared object initialization failed"},
    {304, "An OS call failed"},
    {400, "Invalid handle"},
    {500, "A named symbol was not found"},
    {600, "Asynchronous operations issued previously have not completed yet"},
    {701, "A launch did not occur because it did not have appropriate resources"},
    {702, "Launch exceeded timeout"},
    {703, "Launch with incompatible texturing"},
    {704, "Peer access already enabled"},
    {705, "Peer access not enabled"},
    {708, "Primary context for the specified device has already been initialized"},
    {709,
     "The context current to the calling thread has been destroyed or is a primary context "
     "which has not yet been initialized"},
    {710, "A device-side assert triggered during kernel execution"},
    {711, "The hardware resources required to enable peer access have been exhausted"},
    {712, "Memory range has already been registered"},
    {713, "The pointer does not correspond to any currently registered memory region"},
    {719, "An exception occurred on the device while executing a kernel"},
    {800, "The attempted operation is not permitted"},
    {801, "The attempted operation is not supported on the current system or device"},
    {999, "Unknown error"},
};

}  // namespace

const char* cudaLegacyErrorText(int32_t result) {
    for (const ResultText& entry : kTexts) {
        if (entry.result == result) return entry.text;
    }
    return "Unknown error";
}

}  // namespace lumora
