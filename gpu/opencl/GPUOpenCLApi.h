#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/foundation/PXCriticalSection.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/PinnedRangeTable.h"
#include "gpu/ThreadContextList.h"
#include "gpu/opencl/OpenClDevicePolicy.h"
#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClKernelProviders.h"

namespace lumora {

// GPUApi over OpenCL. One OpenCL context holds every device of the platform
// the device policy accepts; a GPU context is one in-order command queue of
// a (thread, device) pair with the programs of every registered kernel
// provider built for it. Its queue handle is its key while it is parked.
// Host memory is pinned by wrapping it in a buffer that uses it in place;
// copies that lie wholly inside a pinned range become device-side copies.
//
// The call gate: while the lowest OpenCL version of the platform and its
// devices is unknown (before and during init) every OpenCL call of the
// process is serialised; afterwards the gate takes no lock. The kernel sets
// put their OpenCL calls inside the same gate (CallGate).
class GPUOCLApi : public GPUApi {
public:
    static constexpr int kMaxDevices = 16;
    static constexpr int kMaxContexts = 32;
    static constexpr int kMaxPrograms = OCLKernelProviderTable::kMaxRows;

    GPUOCLApi() = default;
    ~GPUOCLApi() override;

    int getApiKind() override { return 1; }
    uint8_t getDeviceCount() override;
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

    uint64_t createStream() override { return 0; }
    void destroyStream(uint64_t) override {}
    void setCurrentStream(uint64_t) override {}
    // One in-order queue per context: later work waits for the marker
    // anyway, which is released here.
    void waitAndDestroyEvent(uint64_t& event) override;
    bool getByteAddressableStoreSupported() override;
    void synchronize() override;
    void ensureSynchronized() override;

    uint64_t mallocGPU(uint64_t bytes) override;
    void freeGPU(uint64_t address) override;
    void* mallocPinned(uint64_t bytes) override;
    void freePinned(void* host) override;
    bool pinMemory(void* host, uint64_t bytes) override;
    void unpinMemory(void* host) override;

    bool getHtoDRectSupported() override;
    bool getDtoHRectSupported() override;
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
    // In the units of the OpenCL profiling counters (nanoseconds); needs a
    // context created with profiling.
    int64_t timeBetweenEvents(uint64_t start, uint64_t end) override;

    // Used by the OpenCL kernel sets, each for the calling thread's context.
    cl_command_queue queue();
    cl_context context();
    void markAsNotSynchronized();
    bool isGCNDevice();
    // The OpenCL entry points every OpenCL call of the GPU layer goes through.
    const OpenClDriverTable& driver() const { return *driver_; }

    // Enqueues a kernel of grid x block work-groups on the calling thread's
    // queue (the caller holds the call gate). The global sizes are formed in
    // 64 bits; a launch the device cannot run (a group beyond its work-item
    // limits, a global size beyond its address space) is refused without
    // reaching the driver. Marks the context not synchronised on success.
    // The OpenCL result.
    cl_int enqueueKernel(cl_kernel kernel, const uint32_t grid[3], const uint32_t block[3]);

    // Holds the call gate for its scope, or until leave.
    class CallGate {
    public:
        explicit CallGate(GPUOCLApi& api);
        ~CallGate() { leave(); }
        CallGate(const CallGate&) = delete;
        CallGate& operator=(const CallGate&) = delete;
        void leave();

    private:
        GPUOCLApi& api_;
        bool held_;
    };

    // The OpenCL device of a device index (null for an unknown index).
    cl_device_id deviceIdOf(uint8_t device) const {
        return device < deviceCount_ ? deviceIds_[device] : nullptr;
    }
    // What the device's program builds depend on besides its handle (name,
    // OpenCL and driver versions); empty for an unknown index.
    const char* buildIdentityOf(uint8_t device) const {
        return device < deviceCount_ ? buildIdentities_[device].c_str() : "";
    }

    // State seen from outside (tests, diagnostics).
    int contextCount() { return contexts_.count(); }
    bool ownsContext() { return ownContextOrNull() != nullptr; }
    int pinnedCount() { return pinned_.count(); }
    int32_t platformVersion() const { return platformVersion_; }
    int32_t lowestVersion() const { return lowestVersion_.load(); }
    const int32_t* driverBuild() const { return driverBuild_; }

private:
    struct Context {
        uint64_t ownerThread = 0;  // 0 while parked; changed under the list's lock
        uint8_t device = 0;
        cl_command_queue commandQueue = nullptr;
        cl_device_id deviceId = nullptr;
        uint64_t maxWorkGroupSize = 0;
        size_t maxWorkItemSizes[3] = {};
        uint32_t addressBits = 0;
        bool byteAddressableStore = false;
        bool htodRectSupported = false;
        bool dtohRectSupported = false;
        cl_program programs[kMaxPrograms] = {};
        int32_t programCount = 0;
        bool synchronized = true;
    };

    static uint64_t keyOf(const Context& context);
    void requireInitialized(const char* operation, uint8_t device);
    void requireDevice(const char* operation, uint8_t device);
    Context* ownContextOrNull();
    Context& ownContext(const char* operation);
    [[noreturn]] void raiseNative(uint8_t device, cl_int result, const char* operation,
                                  const char* detail = nullptr);
    void raiseIfFailed(const Context& context, cl_int result, const char* operation,
                       const char* detail = nullptr);
    void readDevices(const OpenClDevicePolicy& policy, const char** failedTag, cl_int* result);
    void releaseInitState();
    // Builds the program of every provider row for the new context; the
    // error of the first failing step (code 0 when all passed) and its detail.
    GPUError buildPrograms(Context& context, const OCLKernelProviderTable& providers,
                           std::string* buildLog);
    const char* programBuildOptions(uint8_t device) const;
    // createContext that hands out the whole log of a failed program build.
    void createContext(uint8_t device, bool profiling, std::string* buildLog);
    bool everyProviderHasBinary(uint8_t device);
    // Builds the device's programs in a context made for the purpose; false
    // (with the build log's first lines in log) when they do not build.
    bool buildProgramsAhead(uint8_t device, std::string* log);
    void setRectangleSupport(Context& context) const;
    bool rectangleCopyAllowed(const Context& context) const;
    // Finishes a blocking copy: a failure is raised, a success synchronises.
    void finishCopy(Context& context, cl_int result, const char* operation, const char* detail);

    const OpenClDriverTable* driver_ = nullptr;
    int32_t platformVersion_ = 0;
    std::atomic<int32_t> lowestVersion_{0};
    int32_t driverBuild_[2] = {};
    cl_context clContext_ = nullptr;
    std::atomic<bool> initialized_{false};
    cl_context_properties contextProperties_[3] = {};
    ThreadContextList<Context> contexts_;
    PXCriticalSection callLock_;
    // The thread inside the gate while it takes the lock; 0 otherwise.
    std::atomic<uint64_t> gateOwner_{0};
    uint8_t deviceCount_ = 0;
    cl_device_id deviceIds_[kMaxDevices] = {};
    char boardNames_[kMaxDevices][kDeviceNameSize] = {};
    char deviceNames_[kMaxDevices][kDeviceNameSize] = {};
    std::string buildIdentities_[kMaxDevices];
    int32_t family_[kMaxDevices] = {};
    int32_t chipNumber_[kMaxDevices] = {};
    int32_t deviceVersions_[kMaxDevices] = {};
    PinnedRangeTable pinned_;
};

}  // namespace lumora
