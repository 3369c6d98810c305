#pragma once

#include "engine/foundation/DeviceMemory.h"

namespace lumora {

// The allocators' device memory and page locking through the GPU layer:
// device blocks of the calling thread's GPU slot (through the device
// manager), page locking with the interfaces of GpuApiPair. Installed as the
// process's DeviceMemory wherever the GPU layer is linked in.
class GpuDeviceMemory final : public DeviceMemory {
public:
    bool currentPacksParts() override;
    uint64_t allocate(uint64_t bytes) override;
    void free(uint64_t block) override;
    void release(uint64_t block) override;
    bool hasInterface(int index) override;
    bool pin(int index, void* block, uint64_t bytes) override;
    void unpin(int index, void* block) override;
};

// Installs the one GpuDeviceMemory; true, for use in a static initialiser.
bool installGpuDeviceMemory();

}  // namespace lumora
