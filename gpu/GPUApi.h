#pragma once

#include <cstdint>

namespace lumora {

// The interface through which every GPU path works; one implementation per
// driver interface (CUDA, OpenCL). Per-thread operations act on the calling
// thread's context. Failures are reported and thrown as GPUError unless an
// operation says otherwise.
class GPUApi {
public:
    virtual ~GPUApi() = default;

    // Transfer streams; no-ops on OpenCL (createStream gives 0 there).
    virtual uint64_t createStream() = 0;
    virtual void destroyStream(uint64_t stream) = 0;
    virtual void setCurrentStream(uint64_t stream) = 0;

    // Makes the current stream wait for the event, destroys it and sets it to 0.
    virtual void waitAndDestroyEvent(uint64_t& event) = 0;

    // Waits until the work queued by the calling thread has finished.
    virtual void synchronize() = 0;

    // Device memory on the calling thread's context; 0 for a request of 0 bytes.
    virtual uint64_t mallocGPU(uint64_t bytes) = 0;
    virtual void freeGPU(uint64_t address) = 0;

    // Registers an existing host range (bytes a multiple of 4096) as page-locked.
    // False on failure; never throws.
    virtual bool pinMemory(void* host, uint64_t bytes) = 0;
    // Removes that registration; never throws.
    virtual void unpinMemory(void* host) = 0;

    virtual void memcpyHtoD(const void* source, uint64_t destination, uint32_t bytes,
                            uint64_t destinationOffset) = 0;
    virtual void memcpyDtoH(uint64_t source, void* destination, uint32_t bytes,
                            uint64_t sourceOffset) = 0;
    // Copies from the first buffer to the second.
    virtual void memcpyDtoD(uint64_t source, uint64_t destination, uint32_t bytes) = 0;

    // Records an event on the current stream; every caller passes true.
    virtual uint64_t createEvent(bool withoutTiming) = 0;
    virtual void destroyEvent(uint64_t event) = 0;
};

}  // namespace lumora
