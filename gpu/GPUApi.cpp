#include "gpu/GPUApi.h"

#include <cstdio>

namespace lumora {

bool GPUApi::testDevice(uint8_t device, std::string* log) {
    try {
        char line[GPUApi::kDeviceNameSize + 64];
        std::snprintf(line, sizeof line, "Checking %s GPU #%d:\n",
                      getApiKind() == 0 ? "CUDA" : "OpenCL", int(device) + 1);
        if (log != nullptr) log->append(line);
        char name[kDeviceNameSize] = {};
        getDeviceName(device, name, false);
        name[kDeviceNameSize - 1] = '\0';
        std::snprintf(line, sizeof line, "GPU device name is: %s\n", name);
        if (log != nullptr) log->append(line);
        uint64_t total = 0;
        uint64_t free = 0;
        getDeviceMemory(device, &total, &free);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace lumora
