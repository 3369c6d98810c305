#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuDeviceManager.h"

namespace lumora {

// A GPU interface that records pinning and hands out made-up device addresses.
class FakeGpuApi : public GPUApi {
public:
    // Device and context operations the engine does not reach.
    int getApiKind() override { return 0; }
    uint8_t getDeviceCount() override { return 1; }
    void getDeviceName(uint8_t, char* buffer, bool) override { buffer[0] = '\0'; }
    void getDeviceMemory(uint8_t, uint64_t* total, uint64_t* free) override { *total = *free = 0; }
    uint32_t getDeviceVersion() override { return 0; }
    uint32_t getDeviceVersion(uint8_t) override { return 0; }
    void init() override {}
    void createContext(uint8_t, bool) override {}
    void acquireContext(uint64_t) override {}
    void destroyContext() override {}
    void releaseContext(uint64_t* key) override { *key = 0; }
    bool getByteAddressableStoreSupported() override { return true; }
    void ensureSynchronized() override {}
    void* mallocPinned(uint64_t) override { return nullptr; }
    void freePinned(void*) override {}
    bool getHtoDRectSupported() override { return true; }
    bool getDtoHRectSupported() override { return true; }
    void memcpyHtoDRect(const void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                        uint64_t, uint64_t, uint64_t) override {}
    void memcpyDtoHRect(uint64_t, uint64_t, uint64_t, uint64_t, void*, uint64_t, uint64_t, uint64_t,
                        uint64_t, uint64_t) override {}
    uint32_t getMaxWorkGroupSize() override { return 256; }
    uint8_t getCurrentDeviceNumber() override { return 0; }
    const char* getErrorString(int16_t) override { return nullptr; }
    int64_t timeBetweenEvents(uint64_t, uint64_t) override { return 0; }

    uint64_t createStream() override { return 0; }
    void destroyStream(uint64_t) override {}
    void setCurrentStream(uint64_t) override {}
    void waitAndDestroyEvent(uint64_t& event) override { event = 0; }
    void synchronize() override {}

    uint64_t mallocGPU(uint64_t bytes) override {
        if (failAfterMallocs == 0) {
            throw GPUError(0, false, gekNativeError, 2);
        }
        if (failAfterMallocs > 0) --failAfterMallocs;
        if (bytes == 0) return 0;
        const uint64_t address = nextAddress;
        nextAddress += (bytes + 0xFFFF) & ~uint64_t(0xFFFF);
        liveDeviceBlocks[address] = bytes;
        deviceRequests.push_back(bytes);
        return address;
    }
    void freeGPU(uint64_t address) override {
        liveDeviceBlocks.erase(address);
        freedDeviceBlocks.push_back(address);
    }

    bool pinMemory(void* host, uint64_t bytes) override {
        if (!pinSucceeds) return false;
        pinned[host] = bytes;
        return true;
    }
    void unpinMemory(void* host) override {
        pinned.erase(host);
        unpinCalls.push_back(host);
    }

    void memcpyHtoD(const void*, uint64_t, uint32_t, uint64_t) override {}
    void memcpyDtoH(uint64_t, void*, uint32_t, uint64_t) override {}
    void memcpyDtoD(uint64_t, uint64_t, uint32_t) override {}
    uint64_t createEvent(bool) override { return 1; }
    void destroyEvent(uint64_t) override {}

    // Pinning.
    bool pinSucceeds = true;
    std::map<void*, uint64_t> pinned;
    std::vector<void*> unpinCalls;
    // Device memory: number of allocations that succeed before one throws
    // (negative: none throws).
    int64_t failAfterMallocs = -1;
    uint64_t nextAddress = 0x100000000;
    std::map<uint64_t, uint64_t> liveDeviceBlocks;
    std::vector<uint64_t> deviceRequests;
    std::vector<uint64_t> freedDeviceBlocks;
};

// A manager whose calling thread always holds a slot of one API kind.
class FakeGpuDeviceManager : public GpuDeviceManager {
public:
    FakeGpuDeviceManager(int32_t apiKind, GPUApi* api) : apiKind_(apiKind), api_(api) {}

    bool acquireSlot(GrowingMemoryStack**, int32_t*, int64_t, bool) override { return false; }
    void releaseSlot(bool) override {}
    int64_t getCurrentDevice() override { return 0; }
    int32_t getCurrentApiKind() override { return apiKind_; }
    GPUApi* getCurrentApi() override { return api_; }
    uint64_t getMemoryBudget() override { return 0; }
    const DeviceKernelLimits* getCurrentDeviceLimits() override { return nullptr; }
    bool applySettings(const PerformanceSettings&, bool) override { return true; }
    void releaseAllContexts(bool) override {}

private:
    int32_t apiKind_;
    GPUApi* api_;
};

// Installs an interface in GpuApiPair for the scope of a test.
class ScopedGpuApi {
public:
    ScopedGpuApi(int index, GPUApi* api) : index_(index), previous_(GpuApiPair[index]) {
        GpuApiPair[index] = api;
    }
    ~ScopedGpuApi() { GpuApiPair[index_] = previous_; }
    ScopedGpuApi(const ScopedGpuApi&) = delete;
    ScopedGpuApi& operator=(const ScopedGpuApi&) = delete;

private:
    int index_;
    GPUApi* previous_;
};

// Installs a device manager for the scope of a test.
class ScopedDeviceManager {
public:
    explicit ScopedDeviceManager(GpuDeviceManager* manager) : previous_(gpuDeviceManager) {
        gpuDeviceManager = manager;
    }
    ~ScopedDeviceManager() { gpuDeviceManager = previous_; }
    ScopedDeviceManager(const ScopedDeviceManager&) = delete;
    ScopedDeviceManager& operator=(const ScopedDeviceManager&) = delete;

private:
    GpuDeviceManager* previous_;
};

}  // namespace lumora
