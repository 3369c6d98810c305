#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// The interface through which every GPU path works; one implementation per
// driver interface (CUDA, OpenCL), at most one object of each. Devices are
// the implementation's own (native) indexes. Per-thread operations act on the
// calling thread's context; a thread owns at most one context of an
// implementation. Failures are reported (reportGPUError) and thrown as
// GPUError unless an operation says otherwise.
class GPUApi {
public:
    // Capacity of a device-name buffer: 127 characters and the zero.
    static constexpr int kDeviceNameSize = 128;

    GPUApi() = default;
    virtual ~GPUApi() = default;
    GPUApi(const GPUApi&) = delete;
    GPUApi& operator=(const GPUApi&) = delete;

    // 0 for CUDA, 1 for OpenCL: the index in GpuApiPair.
    virtual int getApiKind() = 0;
    // Devices enumerated by init, tested or not.
    virtual uint8_t getDeviceCount() = 0;
    // Writes the check of one device to the log (null: no log) and says
    // whether it may be used. The base form writes the header and name lines
    // and queries the memory; any failure gives false. Never throws.
    virtual bool testDevice(uint8_t device, std::string* log);
    // Copies the device's name into a buffer of kDeviceNameSize characters;
    // chipName asks OpenCL for the chip's code name instead of the board name.
    virtual void getDeviceName(uint8_t device, char* buffer, bool chipName) = 0;
    // Total device memory and the free bytes; free is all ones when unknown.
    virtual void getDeviceMemory(uint8_t device, uint64_t* total, uint64_t* free) = 0;
    // Version of the calling thread's device / of a given device (CUDA: the
    // compute capability as major x 100 + minor x 10).
    virtual uint32_t getDeviceVersion() = 0;
    virtual uint32_t getDeviceVersion(uint8_t device) = 0;
    virtual void init() = 0;

    // Creates a context on the device for the calling thread, makes it
    // current and loads every registered kernel provider's module into it.
    virtual void createContext(uint8_t device, bool profiling) = 0;
    // Makes a parked context current on the calling thread.
    virtual void acquireContext(uint64_t contextKey) = 0;
    // Destroys the calling thread's context; the thread then owns none.
    virtual void destroyContext() = 0;
    // Parks the calling thread's context and writes its key; a context the
    // implementation knows to be broken is destroyed instead and the key is 0.
    virtual void releaseContext(uint64_t* contextKey) = 0;

    // Transfer streams; no-ops on OpenCL (createStream gives 0 there).
    virtual uint64_t createStream() = 0;
    virtual void destroyStream(uint64_t stream) = 0;
    virtual void setCurrentStream(uint64_t stream) = 0;
    // Makes the current stream wait for the event, destroys it and sets it to 0.
    virtual void waitAndDestroyEvent(uint64_t& event) = 0;

    virtual bool getByteAddressableStoreSupported() = 0;
    // Waits until the work queued by the calling thread's context has finished.
    virtual void synchronize() = 0;
    // synchronize unless all work is already known to be finished.
    virtual void ensureSynchronized() = 0;

    // Device memory on the calling thread's context. A thread without a
    // context gets a reported error and 0, nothing thrown.
    virtual uint64_t mallocGPU(uint64_t bytes) = 0;
    virtual void freeGPU(uint64_t address) = 0;
    // Page-locked host memory usable by every context; failures are reported
    // and give null.
    virtual void* mallocPinned(uint64_t bytes) = 0;
    virtual void freePinned(void* host) = 0;
    // Registers an existing host range (bytes a multiple of 4096) as page-locked.
    // False on failure; never throws, no message.
    virtual bool pinMemory(void* host, uint64_t bytes) = 0;
    // Removes that registration; never throws, no message.
    virtual void unpinMemory(void* host) = 0;

    virtual bool getHtoDRectSupported() = 0;
    virtual bool getDtoHRectSupported() = 0;
    virtual void memcpyHtoD(const void* source, uint64_t destination, uint32_t bytes,
                            uint64_t destinationOffset) = 0;
    // A rectangle of width bytes by height rows; positions in bytes and rows.
    virtual void memcpyHtoDRect(const void* source, uint64_t sourceX, uint64_t sourceRow,
                                uint64_t sourcePitch, uint64_t destination, uint64_t destinationX,
                                uint64_t destinationRow, uint64_t destinationPitch, uint64_t width,
                                uint64_t height) = 0;
    virtual void memcpyDtoH(uint64_t source, void* destination, uint32_t bytes,
                            uint64_t sourceOffset) = 0;
    virtual void memcpyDtoHRect(uint64_t source, uint64_t sourceX, uint64_t sourceRow,
                                uint64_t sourcePitch, void* destination, uint64_t destinationX,
                                uint64_t destinationRow, uint64_t destinationPitch, uint64_t width,
                                uint64_t height) = 0;
    // Copies from the first buffer to the second.
    virtual void memcpyDtoD(uint64_t source, uint64_t destination, uint32_t bytes) = 0;

    virtual uint32_t getMaxWorkGroupSize() = 0;
    virtual uint8_t getCurrentDeviceNumber() = 0;
    // Description of a driver result for messages, or null.
    virtual const char* getErrorString(int16_t nativeResult) = 0;

    // Records an event on the current stream; every caller passes true.
    virtual uint64_t createEvent(bool withoutTiming) = 0;
    virtual void destroyEvent(uint64_t event) = 0;
    virtual int64_t timeBetweenEvents(uint64_t start, uint64_t end) = 0;

    // Native device of the page-locked memory operations.
    uint8_t pinnedDevice = 0;
};

}  // namespace lumora
