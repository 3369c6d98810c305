#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/PXCriticalSection.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "platform/cuda/CudaDriver.h"

namespace lumora {

// GPUApi over the CUDA driver interface. One context per (thread, device);
// a context is parked between uses (no owner) and made current again by
// whichever thread acquires its key, which is the driver's context handle.
// The driver is bound by init (cuda::cudaDriver); every new context loads the
// module of each registered CUDA kernel provider.
//
// Result rule: a driver result counts as success only when it is 0, except
// for frees, module unloads and destructions, which also accept 700 (an
// illegal address found by an earlier launch; the work is gone either way).
// A context that saw 700 is broken for good: releaseContext destroys it
// instead of parking it.
class GPUCUDAApi : public GPUApi {
public:
    static constexpr int kMaxContexts = 32;
    static constexpr int kMaxDevices = 16;

    GPUCUDAApi() = default;
    ~GPUCUDAApi() override;

    int getApiKind() override { return 0; }
    uint8_t getDeviceCount() override;
    // The base test, then the device's compute capability: the device is
    // used only when every registered kernel provider holds a module for it.
    bool testDevice(uint8_t device, std::string* log) override;
    void getDeviceName(uint8_t device, char* buffer, bool chipName) override;
    void getDeviceMemory(uint8_t device, uint64_t* total, uint64_t* free) override;
    uint32_t getDeviceVersion() override;
    uint32_t getDeviceVersion(uint8_t device) override;
    void init() override;

    void createContext(uint8_t device, bool profiling) override;
    void acquireContext(uint64_t contextKey) override;
    void destroyContext() override;
    void releaseContext(uint64_t* contextKey) override;

    uint64_t createStream() override;
    void destroyStream(uint64_t stream) override;
    void setCurrentStream(uint64_t stream) override;
    void waitAndDestroyEvent(uint64_t& event) override;
    bool getByteAddressableStoreSupported() override { return true; }
    void synchronize() override;
    void ensureSynchronized() override;

    uint64_t mallocGPU(uint64_t bytes) override;
    void freeGPU(uint64_t address) override;
    void* mallocPinned(uint64_t bytes) override;
    void freePinned(void* host) override;
    bool pinMemory(void* host, uint64_t bytes) override;
    void unpinMemory(void* host) override;

    bool getHtoDRectSupported() override { return true; }
    bool getDtoHRectSupported() override { return true; }
    void memcpyHtoD(const void* source, uint64_t destination, uint32_t bytes,
                    uint64_t destinationOffset) override;
    void memcpyHtoDRect(const void* source, uint64_t sourceX, uint64_t sourceRow,
                        uint64_t sourcePitch, uint64_t destination, uint64_t destinationX,
                        uint64_t destinationRow, uint64_t destinationPitch, uint64_t width,
                        uint64_t height) override;
    void memcpyDtoH(uint64_t source, void* destination, uint32_t bytes,
                    uint64_t sourceOffset) override;
    void memcpyDtoHRect(uint64_t source, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                        void* destination, uint64_t destinationX, uint64_t destinationRow,
                        uint64_t destinationPitch, uint64_t width, uint64_t height) override;
    void memcpyDtoD(uint64_t source, uint64_t destination, uint32_t bytes) override;

    uint32_t getMaxWorkGroupSize() override;
    uint8_t getCurrentDeviceNumber() override;
    const char* getErrorString(int16_t nativeResult) override;

    uint64_t createEvent(bool withoutTiming) override;
    void destroyEvent(uint64_t event) override;
    int64_t timeBetweenEvents(uint64_t start, uint64_t end) override;

    // Used by the CUDA kernel launches: after every launch, and the stream of
    // every launch (0: the default stream).
    void markAsNotSynchronized();
    uint64_t getCurrentStream();
    // A kernel launch or constant upload of the calling thread saw 700 (an
    // illegal address): its context is destroyed at release, not parked.
    void markContextBroken();

    // Context records that exist, owned or parked.
    int contextCount();

private:
    struct Record {
        uint64_t ownerThreadId = 0;  // 0 while parked; changed under the lock
        cuda::CUcontext context = nullptr;
        uint8_t device = 0;
        cuda::CUdevice cuDevice = 0;
        int32_t maxThreadsPerBlock = 0;
        cuda::CUmodule modules[16] = {};
        int32_t moduleCount = 0;
        uint8_t synchronized = 1;
        cuda::CUstream currentStream = nullptr;
        bool broken = false;  // saw an illegal-address result
    };

    const cuda::CudaDriverTable& driver() const { return *driver_; }
    Record* findOwnRecordLocked();
    void requireInitialized(const char* operation, uint8_t device);
    Record& ownRecord(const char* operation);
    void requireDevice(const char* operation, uint8_t device);
    // Raises a rejected result with the record's device; 700 marks it broken.
    void check(Record& record, cuda::CUresult result, const char* operation,
               const char* detail = nullptr);
    void checkRelease(Record& record, cuda::CUresult result, const char* operation,
                      const char* detail = nullptr);
    void loadProviderModules(Record& record, const char* operation);
    void undoCreatedContext(Record* record);
    void removeRecord(Record* record);
    // Makes the pinned-memory context current (creating it on first need);
    // the detail of a failure, or null. Called under the lock.
    const char* pushPinnedContextLocked(cuda::CUresult* result);
    void copy2D(Record& record, const cuda::CUDA_MEMCPY2D& copy, const char* operation);

    PXCriticalSection lock_;
    std::vector<std::unique_ptr<Record>> contexts_;
    const cuda::CudaDriverTable* driver_ = nullptr;
    std::atomic<bool> initialized_{false};
    uint8_t deviceCount_ = 0;
    cuda::CUcontext pinnedContext_ = nullptr;
    char deviceNames_[kMaxDevices][kDeviceNameSize] = {};
    uint32_t deviceVersions_[kMaxDevices] = {};
};

// The old driver's texts of its results ("Unknown error" for others).
const char* cudaLegacyErrorText(int32_t result);

}  // namespace lumora
