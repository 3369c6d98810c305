#include "gpu/cuda/CudaDriverProbe.h"

#include <cstdio>

#include "platform/cuda/CudaDriver.h"

namespace lumora {

namespace {

constexpr int kOldestDriverVersion = 4000;

void append(std::string* log, const char* text) {
    if (log != nullptr) log->append(text);
}

}  // namespace

bool detectCUDADriver(std::string* log) {
    append(log, "Looking for NVIDIA CUDA-capable devices...\n");
    cuda::CudaDriverTable driver{};
    void* handle = nullptr;
    if (!cuda::openCudaDriver(&driver, &handle)) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Failed to load CUDA driver (%s).\nIf you use an NVIDIA card, please "
                      "install the latest video driver with CUDA support.\n",
                      cuda::kCudaDriverLibrary);
        append(log, text);
        return false;
    }
    bool passed = false;
    if (driver.cuInit(0) != cuda::CUDA_SUCCESS) {
        append(log,
               "Failed to initialize CUDA driver.\nIf you use an NVIDIA card, please install the "
               "latest video driver with CUDA support.\n");
    } else {
        int version = 0;
        driver.cuDriverGetVersion(&version);
        passed = version >= kOldestDriverVersion;
        if (!passed) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "CUDA driver is too old: installed version %d.%d, required version: "
                          "4.0 or higher. \nIf you use an NVIDIA card, please install the latest "
                          "video driver with CUDA support.\n",
                          version / 1000, (version % 100) / 10);
            append(log, text);
        }
    }
    cuda::closeCudaDriver(handle);
    if (passed) append(log, "NVIDIA CUDA initialized successfully.\n");
    return passed;
}

}  // namespace lumora
