#pragma once

#include <cstdint>

namespace lumora {

// A part of a device buffer as the memory stacks hand it out: the buffer's
// handle (CUDA device address or OpenCL buffer) and an offset in elements.
// The GPU layer's buffer view adds its operations to it.
struct DeviceBufferRef {
    uint64_t buffer = 0;
    int32_t elementOffset = 0;
};

// What the allocator and the memory stacks need of the GPU layer, which lies
// above them: device memory of the calling thread's GPU interface, and page
// locking of host blocks with each GPU interface (index 0 CUDA, 1 OpenCL).
// The GPU layer installs its implementation when it is linked in; without
// one there is no device memory and nothing is pinned.
class DeviceMemory {
public:
    static constexpr int kInterfaceCount = 2;

    virtual ~DeviceMemory() = default;

    // Whether the calling thread's interface takes a frame's parts packed
    // into large chunks (CUDA, also without an interface) or one buffer a
    // part (OpenCL, whose buffer handles cannot be offset).
    virtual bool currentPacksParts() = 0;
    // A device block from the calling thread's interface; throws the GPU
    // layer's error when the thread has none or gets no block.
    virtual uint64_t allocate(uint64_t bytes) = 0;
    // Frees a block of the calling thread's interface; throws as allocate.
    virtual void free(uint64_t block) = 0;
    // Frees a cached block when the calling thread still has its interface
    // (without one the block went with its context); a failure was reported
    // where it happened and is not thrown on.
    virtual void release(uint64_t block) = 0;

    virtual bool hasInterface(int index) = 0;
    // Pins bytes from block with interface index; false when it refuses.
    virtual bool pin(int index, void* block, uint64_t bytes) = 0;
    // Undoes a pin; nothing when the interface is gone.
    virtual void unpin(int index, void* block) = 0;
};

// The installed implementation, or null.
DeviceMemory* deviceMemory();
void installDeviceMemory(DeviceMemory* memory);

}  // namespace lumora
