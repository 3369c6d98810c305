#include "gpu/cuda/GPUCUDAApi.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"
#include "gpu/GpuAllocationTable.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/cuda/CudaKernelProviders.h"

namespace lumora {

using namespace cuda;

namespace {

constexpr uint8_t kNoDevice = GPUError::kNoDevice;
constexpr uint64_t kDeviceBlockAlignment = 16;
// Larger requests cannot be rounded or recorded; they fail like the driver's
// out-of-memory answer without reaching it.
constexpr uint64_t kLargestAllocation = uint64_t(INT64_MAX) & ~(kDeviceBlockAlignment - 1);
constexpr int kDriverNameBuffer = 1024;
constexpr int kModernDriverVersion = 6000;

GPUError internalError(uint8_t device, GPUErrorKind kind) {
    return GPUError(device, false, kind);
}

GPUError nativeError(uint8_t device, CUresult result) {
    return GPUError(device, false, gekNativeError, int16_t(result));
}

bool releaseAccepted(CUresult result) {
    return result == CUDA_SUCCESS || result == CUDA_ERROR_ILLEGAL_ADDRESS;
}

uint64_t keyOf(CUcontext context) {
    return uint64_t(reinterpret_cast<uintptr_t>(context));
}

CUstream streamOf(uint64_t stream) {
    return reinterpret_cast<CUstream>(uintptr_t(stream));
}

CUevent eventOf(uint64_t event) {
    return reinterpret_cast<CUevent>(uintptr_t(event));
}

uint64_t self() {
    return currentThreadId();
}

// A copy goes on the thread's stream when it has one, which leaves the
// context unsynchronised; otherwise it blocks, and a success synchronises.
template <class OnStream, class Blocking>
CUresult issueCopy(CUstream stream, uint8_t& synchronized, OnStream onStream, Blocking blocking) {
    if (stream != nullptr) {
        synchronized = 0;
        return onStream(stream);
    }
    const CUresult r = blocking();
    if (r == CUDA_SUCCESS) synchronized = 1;
    return r;
}

}  // namespace

GPUCUDAApi::~GPUCUDAApi() {
    std::vector<CUcontext> parked;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
            if ((*it)->ownerThreadId == 0) parked.push_back((*it)->context);
        }
    }
    for (CUcontext context : parked) {
        try {
            acquireContext(keyOf(context));
            destroyContext();
        } catch (const GPUError&) {
            // Reported; the rest are still destroyed.
        }
    }
    if (pinnedContext_ != nullptr) {
        driver().cuCtxPushCurrent_v2(pinnedContext_);
        driver().cuCtxDestroy_v2(pinnedContext_);
        pinnedContext_ = nullptr;
    }
}

GPUCUDAApi::Record* GPUCUDAApi::findOwnRecordLocked() {
    const uint64_t thread = self();
    for (auto& record : contexts_) {
        if (record->ownerThreadId == thread) return record.get();
    }
    return nullptr;
}

void GPUCUDAApi::requireInitialized(const char* operation, uint8_t device) {
    if (!initialized_.load()) raiseGPUError(internalError(device, gekNotInitialized), operation);
}

GPUCUDAApi::Record& GPUCUDAApi::ownRecord(const char* operation) {
    requireInitialized(operation, kNoDevice);
    Record* record = nullptr;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        record = findOwnRecordLocked();
    }
    if (record == nullptr) {
        raiseGPUError(internalError(kNoDevice, gekThreadIsNotInitialized), operation);
    }
    return *record;
}

void GPUCUDAApi::requireDevice(const char* operation, uint8_t device) {
    requireInitialized(operation, device);
    if (device >= deviceCount_) {
        raiseGPUError(internalError(device, gekInvalidDeviceRequested), operation);
    }
}

void GPUCUDAApi::check(Record& record, CUresult result, const char* operation, const char* detail) {
    if (result == CUDA_ERROR_ILLEGAL_ADDRESS) record.broken = true;
    if (result != CUDA_SUCCESS)
        raiseGPUError(nativeError(record.device, result), operation, detail);
}

void GPUCUDAApi::checkRelease(Record& record, CUresult result, const char* operation,
                              const char* detail) {
    if (result == CUDA_ERROR_ILLEGAL_ADDRESS) record.broken = true;
    if (!releaseAccepted(result)) {
        raiseGPUError(nativeError(record.device, result), operation, detail);
    }
}

uint8_t GPUCUDAApi::getDeviceCount() {
    requireInitialized("GPUCUDAApi::getDeviceCount", kNoDevice);
    return deviceCount_;
}

bool GPUCUDAApi::testDevice(uint8_t device, std::string* log) {
    static const char* const op = "GPUCUDAApi::testDevice";
    if (!GPUApi::testDevice(device, log)) return false;
    int major = 0;
    int minor = 0;
    try {
        CUdevice cuDevice = 0;
        CUresult r = driver().cuDeviceGet(&cuDevice, device);
        if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "2");
        r = driver().cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR,
                                          cuDevice);
        if (r == CUDA_SUCCESS) {
            r = driver().cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR,
                                              cuDevice);
        }
        if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "1");
    } catch (const GPUError&) {
        return false;
    }
    // The modules are built for chosen compute capabilities only; a device
    // runs one built for its major version and a minor not above its own.
    const CUDAKernelProviderTable providers = cudaKernelProviders();
    for (int i = 0; i < providers.rowCount; ++i) {
        const auto hasImageFor = providers.rows[i].hasImageFor;
        if (hasImageFor != nullptr && !hasImageFor(major, minor)) {
            if (log != nullptr) {
                char line[96];
                std::snprintf(line, sizeof line,
                              "No kernel image found for compute capability %d.%d\n", major, minor);
                log->append(line);
            }
            return false;
        }
    }
    return true;
}

void GPUCUDAApi::getDeviceName(uint8_t device, char* buffer, bool /*chipName*/) {
    requireDevice("GPUCUDAApi::getDeviceName", device);
    std::memcpy(buffer, deviceNames_[device], kDeviceNameSize);
}

uint32_t GPUCUDAApi::getDeviceVersion() {
    return deviceVersions_[ownRecord("GPUCUDAApi::getDeviceVersion").device];
}

uint32_t GPUCUDAApi::getDeviceVersion(uint8_t device) {
    requireDevice("GPUCUDAApi::getDeviceVersion", device);
    return deviceVersions_[device];
}

void GPUCUDAApi::init() {
    static const char* const op = "GPUCUDAApi::init";
    if (initialized_.load()) raiseGPUError(internalError(kNoDevice, gekAlreadyInitialized), op);
    driver_ = cudaDriver();
    if (driver_ == nullptr) raiseGPUError(internalError(kNoDevice, gekNoDeviceFound), op);
    CUresult r = driver().cuInit(0);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(kNoDevice, r), op, "1");
    int count = 0;
    r = driver().cuDeviceGetCount(&count);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(kNoDevice, r), op, "2");
    if (count <= 0) raiseGPUError(internalError(kNoDevice, gekNoDeviceFound), op);
    // The tables hold 16 devices; any further ones are not used.
    const int devices = std::min(count, kMaxDevices);
    for (int i = 0; i < devices; ++i) {
        const uint8_t device = uint8_t(i);
        CUdevice cuDevice = 0;
        r = driver().cuDeviceGet(&cuDevice, i);
        if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "3");
        char name[kDriverNameBuffer] = {};
        r = driver().cuDeviceGetName(name, kDriverNameBuffer, cuDevice);
        if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "4");
        // Names are kept to 127 characters.
        name[kDeviceNameSize - 1] = '\0';
        std::memcpy(deviceNames_[i], name, kDeviceNameSize);
        int major = 0;
        int minor = 0;
        r = driver().cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR,
                                          cuDevice);
        if (r == CUDA_SUCCESS) {
            r = driver().cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR,
                                              cuDevice);
        }
        if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "5");
        deviceVersions_[i] = uint32_t(major * 100 + minor * 10);
    }
    deviceCount_ = uint8_t(devices);
    initialized_.store(true);
}

void GPUCUDAApi::getDeviceMemory(uint8_t device, uint64_t* total, uint64_t* free) {
    static const char* const op = "GPUCUDAApi::getDeviceMemory";
    requireDevice(op, device);
    CUdevice cuDevice = 0;
    CUresult r = driver().cuDeviceGet(&cuDevice, device);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "1");
    size_t totalBytes = 0;
    r = driver().cuDeviceTotalMem_v2(&totalBytes, cuDevice);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "2");
    *total = totalBytes;
    Record* record = nullptr;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        record = findOwnRecordLocked();
    }
    size_t freeBytes = 0;
    size_t ignored = 0;
    if (record != nullptr && record->device == device) {
        check(*record, driver().cuMemGetInfo_v2(&freeBytes, &ignored), op, "3");
        *free = freeBytes;
        return;
    }
    // A temporary context on the device; destroying it makes the thread's
    // own context, if any, current again.
    CUcontext temporary = nullptr;
    r = createPlainContext(driver(), &temporary, 0, cuDevice);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "4");
    r = driver().cuMemGetInfo_v2(&freeBytes, &ignored);
    if (r != CUDA_SUCCESS) {
        driver().cuCtxDestroy_v2(temporary);
        raiseGPUError(nativeError(device, r), op, "5");
    }
    *free = freeBytes;
    r = driver().cuCtxDestroy_v2(temporary);
    if (!releaseAccepted(r)) raiseGPUError(nativeError(device, r), op, "6");
}

void GPUCUDAApi::createContext(uint8_t device, bool /*profiling*/) {
    static const char* const op = "GPUCUDAApi::createContext";
    requireInitialized(op, device);
    bool owned = false;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        owned = findOwnRecordLocked() != nullptr;
    }
    if (owned) raiseGPUError(internalError(device, gekAlreadyInitialized), op);
    requireDevice(op, device);
    if (gpuFaultFires(GpuFaultKind::context)) {
        raiseGPUError(nativeError(device, CUDA_ERROR_UNKNOWN), op, "0");
    }
    CUdevice cuDevice = 0;
    CUresult r = driver().cuDeviceGet(&cuDevice, device);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "1");
    int maxThreads = 0;
    r = driver().cuDeviceGetAttribute(&maxThreads, CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK,
                                      cuDevice);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "3");
    CUcontext context = nullptr;
    r = createPlainContext(driver(), &context, 0, cuDevice);
    if (r != CUDA_SUCCESS) raiseGPUError(nativeError(device, r), op, "4");

    auto made = std::make_unique<Record>();
    made->ownerThreadId = self();
    made->context = context;
    made->device = device;
    made->cuDevice = cuDevice;
    made->maxThreadsPerBlock = maxThreads;
    Record* record = made.get();
    bool full = false;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        full = int(contexts_.size()) >= kMaxContexts;
        if (!full) contexts_.push_back(std::move(made));
    }
    if (full) {
        driver().cuCtxDestroy_v2(context);
        raiseGPUError(internalError(device, gekNotSupported), op);
    }
    try {
        loadProviderModules(*record, op);
    } catch (const GPUError&) {
        undoCreatedContext(record);
        throw;
    }
}

void GPUCUDAApi::loadProviderModules(Record& record, const char* operation) {
    const CUDAKernelProviderTable providers = cudaKernelProviders();
    for (int j = 0; j < providers.rowCount; ++j) {
        const CUDAKernelImageProvider& row = providers.rows[j];
        void* image = nullptr;
        uint64_t size = 0;
        if (!row.getModuleImage(&image, &size)) {
            raiseGPUError(internalError(record.device, gekGetModuleFailed), operation);
        }
        if (image == nullptr || size == 0) {
            raiseGPUError(internalError(record.device, gekNoSourceToLoad), operation);
        }
        CUmodule module = nullptr;
        const CUresult r = driver().cuModuleLoadData(&module, image);
        if (r != CUDA_SUCCESS) raiseGPUError(nativeError(record.device, r), operation, "5");
        record.modules[j] = module;
        record.moduleCount = j + 1;
        if (!row.onModuleLoaded(record.device, module)) {
            raiseGPUError(internalError(record.device, gekInitThreadDataFailed), operation);
        }
    }
}

// A creation that failed half-way leaves nothing behind: the providers drop
// what they bound, the modules are unloaded, the context destroyed (which
// also makes it not current) and the record removed.
void GPUCUDAApi::undoCreatedContext(Record* record) {
    const CUDAKernelProviderTable providers = cudaKernelProviders();
    for (int j = 0; j < providers.rowCount; ++j) providers.rows[j].onContextDestroyed();
    for (int j = 0; j < record->moduleCount; ++j) driver().cuModuleUnload(record->modules[j]);
    driver().cuCtxDestroy_v2(record->context);
    removeRecord(record);
}

void GPUCUDAApi::removeRecord(Record* record) {
    std::lock_guard<PXCriticalSection> guard(lock_);
    const auto same = [record](const std::unique_ptr<Record>& r) { return r.get() == record; };
    contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(), same), contexts_.end());
}

void GPUCUDAApi::acquireContext(uint64_t contextKey) {
    static const char* const op = "GPUCUDAApi::acquireContext";
    requireInitialized(op, kNoDevice);
    GPUError failure(0u);
    Record* acquired = nullptr;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        if (Record* own = findOwnRecordLocked()) {
            failure = internalError(own->device, gekAlreadyInitialized);
        } else {
            for (auto& record : contexts_) {
                if (record->ownerThreadId == 0 && keyOf(record->context) == contextKey) {
                    acquired = record.get();
                    break;
                }
            }
            if (acquired == nullptr) {
                failure = internalError(kNoDevice, gekInvalidGPUContext);
            } else {
                const CUresult r = gpuFaultFires(GpuFaultKind::context)
                                       ? CUDA_ERROR_UNKNOWN
                                       : driver().cuCtxPushCurrent_v2(acquired->context);
                if (r == CUDA_SUCCESS) {
                    acquired->ownerThreadId = self();
                } else {
                    failure = nativeError(acquired->device, r);
                }
            }
        }
    }
    // Reported only after the lock is left: a report may take its time.
    if (failure.code() != 0) raiseGPUError(failure, op);
    const CUDAKernelProviderTable providers = cudaKernelProviders();
    for (int j = 0; j < providers.rowCount; ++j) providers.rows[j].attach(contextKey);
}

void GPUCUDAApi::destroyContext() {
    static const char* const op = "GPUCUDAApi::destroyContext";
    Record& record = ownRecord(op);
    const CUDAKernelProviderTable providers = cudaKernelProviders();
    for (int j = 0; j < providers.rowCount; ++j) providers.rows[j].onContextDestroyed();
    CUresult kept = CUDA_SUCCESS;
    const char* keptDetail = nullptr;
    for (int j = 0; j < record.moduleCount; ++j) {
        const CUresult r = driver().cuModuleUnload(record.modules[j]);
        if (r != CUDA_SUCCESS && kept == CUDA_SUCCESS) {
            kept = r;
            keptDetail = "1";
        }
    }
    const CUresult r = driver().cuCtxDestroy_v2(record.context);
    if (r != CUDA_SUCCESS && kept == CUDA_SUCCESS) {
        kept = r;
        keptDetail = "2";
    }
    const uint8_t device = record.device;
    removeRecord(&record);
    if (!releaseAccepted(kept)) raiseGPUError(nativeError(device, kept), op, keptDetail);
}

void GPUCUDAApi::releaseContext(uint64_t* contextKey) {
    static const char* const op = "GPUCUDAApi::releaseContext";
    Record& record = ownRecord(op);
    if (record.broken) {
        // Every later call on it would fail: a fresh context serves better.
        *contextKey = 0;
        try {
            destroyContext();
        } catch (const GPUError&) {
            // Reported; the record is gone either way.
        }
        return;
    }
    CUcontext popped = nullptr;
    check(record, driver().cuCtxPopCurrent_v2(&popped), op);
    uint64_t key = 0;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        record.ownerThreadId = 0;
        key = keyOf(record.context);
    }
    *contextKey = key;
    const CUDAKernelProviderTable providers = cudaKernelProviders();
    for (int j = 0; j < providers.rowCount; ++j) providers.rows[j].detach(key);
}

uint64_t GPUCUDAApi::createStream() {
    static const char* const op = "GPUCUDAApi::createStream";
    Record& record = ownRecord(op);
    CUstream stream = nullptr;
    check(record, driver().cuStreamCreate(&stream, 0), op);
    return uint64_t(reinterpret_cast<uintptr_t>(stream));
}

void GPUCUDAApi::destroyStream(uint64_t stream) {
    static const char* const op = "GPUCUDAApi::destroyStream";
    Record& record = ownRecord(op);
    const CUresult r = driver().cuStreamDestroy_v2(streamOf(stream));
    if (record.currentStream == streamOf(stream)) record.currentStream = nullptr;
    checkRelease(record, r, op);
}

void GPUCUDAApi::setCurrentStream(uint64_t stream) {
    ownRecord("GPUCUDAApi::setCurrentStream").currentStream = streamOf(stream);
}

void GPUCUDAApi::waitAndDestroyEvent(uint64_t& event) {
    static const char* const op = "GPUCUDAApi::waitAndDestroyEvent";
    Record& record = ownRecord(op);
    const CUresult waited = driver().cuStreamWaitEvent(record.currentStream, eventOf(event), 0);
    const CUresult destroyed = driver().cuEventDestroy_v2(eventOf(event));
    event = 0;
    check(record, waited, op, "W");
    checkRelease(record, destroyed, op, "D");
}

void GPUCUDAApi::synchronize() {
    static const char* const op = "GPUCUDAApi::synchronize";
    Record& record = ownRecord(op);
    check(record, driver().cuCtxSynchronize(), op);
    record.synchronized = 1;
}

void GPUCUDAApi::ensureSynchronized() {
    if (ownRecord("GPUCUDAApi::ensureSynchronized").synchronized == 0) synchronize();
}

uint64_t GPUCUDAApi::mallocGPU(uint64_t bytes) {
    static const char* const op = "GPUCUDAApi::mallocGPU";
    if (!initialized_.load()) {
        reportGPUError(internalError(kNoDevice, gekNotInitialized), op);
        return 0;
    }
    Record* record = nullptr;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        record = findOwnRecordLocked();
    }
    if (record == nullptr) {
        reportGPUError(internalError(kNoDevice, gekThreadIsNotInitialized), op);
        return 0;
    }
    if (bytes == 0) return 0;
    CUdeviceptr address = 0;
    const CUresult r = bytes > kLargestAllocation || gpuFaultFires(GpuFaultKind::allocation)
                           ? CUDA_ERROR_OUT_OF_MEMORY
                           : driver().cuMemAlloc_v2(&address, (bytes + kDeviceBlockAlignment - 1) &
                                                                  ~(kDeviceBlockAlignment - 1));
    if (r != CUDA_SUCCESS) {
        if (r == CUDA_ERROR_ILLEGAL_ADDRESS) record->broken = true;
        const GPUError error = nativeError(record->device, r);
        char text[kGpuErrorTextSize];
        formatGPUError(error, text);
        logError(text);
        logError(
            "GPU failed to allocate the requested amount of memory.\nTry to reduce the amount of "
            "used GPU memory in Preferences > Performance.");
        throw error;
    }
    UpdateMallocGPUStats(record->device, keyOf(record->context), address, int64_t(bytes));
    return address;
}

void GPUCUDAApi::freeGPU(uint64_t address) {
    static const char* const op = "GPUCUDAApi::freeGPU";
    Record& record = ownRecord(op);
    checkRelease(record, driver().cuMemFree_v2(address), op);
    UpdateMallocGPUStats(record.device, keyOf(record.context), address, 0);
}

const char* GPUCUDAApi::pushPinnedContextLocked(CUresult* result) {
    if (pinnedContext_ != nullptr) {
        *result = driver().cuCtxPushCurrent_v2(pinnedContext_);
        return *result == CUDA_SUCCESS ? nullptr : "3";
    }
    CUdevice cuDevice = 0;
    *result = driver().cuDeviceGet(&cuDevice, pinnedDevice);
    if (*result != CUDA_SUCCESS) return "1";
    CUcontext context = nullptr;
    *result = createPlainContext(driver(), &context, 0, cuDevice);
    if (*result != CUDA_SUCCESS) return "2";
    pinnedContext_ = context;
    return nullptr;
}

void* GPUCUDAApi::mallocPinned(uint64_t bytes) {
    static const char* const op = "GPUCUDAApi::mallocPinned";
    if (!initialized_.load()) {
        reportGPUError(internalError(pinnedDevice, gekNotInitialized), op);
        return nullptr;
    }
    void* host = nullptr;
    CUresult failed = CUDA_SUCCESS;
    const char* detail = nullptr;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        detail = pushPinnedContextLocked(&failed);
        if (detail == nullptr) {
            const CUresult allocated =
                driver().cuMemHostAlloc(&host, size_t(bytes), CU_MEMHOSTALLOC_PORTABLE);
            CUcontext popped = nullptr;
            const CUresult pop = driver().cuCtxPopCurrent_v2(&popped);
            if (allocated != CUDA_SUCCESS) {
                host = nullptr;
                failed = allocated;
                detail = "4";
            } else if (pop != CUDA_SUCCESS) {
                driver().cuMemFreeHost(host);
                host = nullptr;
                failed = pop;
                detail = "5";
            }
        }
    }
    if (detail != nullptr) reportGPUError(nativeError(pinnedDevice, failed), op, detail);
    return host;
}

void GPUCUDAApi::freePinned(void* host) {
    static const char* const op = "GPUCUDAApi::freePinned";
    GPUError failure(0u);
    const char* detail = nullptr;
    {
        std::lock_guard<PXCriticalSection> guard(lock_);
        if (pinnedContext_ == nullptr) {
            failure = internalError(pinnedDevice, gekFreePinnedWithoutAlloc);
            detail = "";
        } else if (CUresult r = driver().cuCtxPushCurrent_v2(pinnedContext_); r != CUDA_SUCCESS) {
            failure = nativeError(pinnedDevice, r);
            detail = "1";
        } else {
            const CUresult freed = driver().cuMemFreeHost(host);
            CUcontext popped = nullptr;
            const CUresult pop = driver().cuCtxPopCurrent_v2(&popped);
            const CUresult first = freed != CUDA_SUCCESS ? freed : pop;
            if (first != CUDA_SUCCESS) {
                failure = nativeError(pinnedDevice, first);
                detail = "3";
            }
        }
    }
    if (failure.code() != 0) raiseGPUError(failure, op, detail);
}

bool GPUCUDAApi::pinMemory(void* host, uint64_t bytes) {
    if (!initialized_.load()) {
        reportGPUError(internalError(pinnedDevice, gekNotInitialized), "GPUCUDAApi::pinMemory");
        return false;
    }
    std::lock_guard<PXCriticalSection> guard(lock_);
    CUresult pushed = CUDA_SUCCESS;
    if (pushPinnedContextLocked(&pushed) != nullptr) return false;
    const CUresult registered =
        driver().cuMemHostRegister_v2(host, size_t(bytes), CU_MEMHOSTREGISTER_PORTABLE);
    CUcontext popped = nullptr;
    const CUresult pop = driver().cuCtxPopCurrent_v2(&popped);
    if (registered == CUDA_SUCCESS && pop != CUDA_SUCCESS) driver().cuMemHostUnregister(host);
    return registered == CUDA_SUCCESS && pop == CUDA_SUCCESS;
}

void GPUCUDAApi::unpinMemory(void* host) {
    std::lock_guard<PXCriticalSection> guard(lock_);
    if (pinnedContext_ == nullptr) return;
    if (driver().cuCtxPushCurrent_v2(pinnedContext_) != CUDA_SUCCESS) return;
    driver().cuMemHostUnregister(host);
    CUcontext popped = nullptr;
    driver().cuCtxPopCurrent_v2(&popped);
}

void GPUCUDAApi::memcpyHtoD(const void* source, uint64_t destination, uint32_t bytes,
                            uint64_t destinationOffset) {
    static const char* const op = "GPUCUDAApi::memcpyHtoD";
    Record& record = ownRecord(op);
    if (gpuFaultFires(GpuFaultKind::copy)) check(record, CUDA_ERROR_UNKNOWN, op);
    const CUdeviceptr target = destination + destinationOffset;
    const CUresult r = issueCopy(
        record.currentStream, record.synchronized,
        [&](CUstream stream) {
            return driver().cuMemcpyHtoDAsync_v2(target, source, bytes, stream);
        },
        [&] { return driver().cuMemcpyHtoD_v2(target, source, bytes); });
    check(record, r, op);
}

void GPUCUDAApi::memcpyDtoH(uint64_t source, void* destination, uint32_t bytes,
                            uint64_t sourceOffset) {
    static const char* const op = "GPUCUDAApi::memcpyDtoH";
    Record& record = ownRecord(op);
    if (gpuFaultFires(GpuFaultKind::copy)) check(record, CUDA_ERROR_UNKNOWN, op);
    const CUdeviceptr from = source + sourceOffset;
    const CUresult r = issueCopy(
        record.currentStream, record.synchronized,
        [&](CUstream stream) {
            return driver().cuMemcpyDtoHAsync_v2(destination, from, bytes, stream);
        },
        [&] { return driver().cuMemcpyDtoH_v2(destination, from, bytes); });
    check(record, r, op);
}

void GPUCUDAApi::copy2D(Record& record, const CUDA_MEMCPY2D& copy, const char* operation) {
    const CUresult r = issueCopy(
        record.currentStream, record.synchronized,
        [&](CUstream stream) { return driver().cuMemcpy2DAsync_v2(&copy, stream); },
        [&] { return driver().cuMemcpy2D_v2(&copy); });
    check(record, r, operation);
}

void GPUCUDAApi::memcpyHtoDRect(const void* source, uint64_t sourceX, uint64_t sourceRow,
                                uint64_t sourcePitch, uint64_t destination, uint64_t destinationX,
                                uint64_t destinationRow, uint64_t destinationPitch, uint64_t width,
                                uint64_t height) {
    static const char* const op = "GPUCUDAApi::memcpyHtoDRect";
    Record& record = ownRecord(op);
    if (gpuFaultFires(GpuFaultKind::copy)) check(record, CUDA_ERROR_UNKNOWN, op);
    CUDA_MEMCPY2D copy{};
    copy.srcXInBytes = sourceX;
    copy.srcY = sourceRow;
    copy.srcMemoryType = CU_MEMORYTYPE_HOST;
    copy.srcHost = source;
    copy.srcPitch = sourcePitch;
    copy.dstXInBytes = destinationX;
    copy.dstY = destinationRow;
    copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.dstDevice = destination;
    copy.dstPitch = destinationPitch;
    copy.WidthInBytes = width;
    copy.Height = height;
    copy2D(record, copy, op);
}

void GPUCUDAApi::memcpyDtoHRect(uint64_t source, uint64_t sourceX, uint64_t sourceRow,
                                uint64_t sourcePitch, void* destination, uint64_t destinationX,
                                uint64_t destinationRow, uint64_t destinationPitch, uint64_t width,
                                uint64_t height) {
    static const char* const op = "GPUCUDAApi::memcpyDtoHRect";
    Record& record = ownRecord(op);
    if (gpuFaultFires(GpuFaultKind::copy)) check(record, CUDA_ERROR_UNKNOWN, op);
    CUDA_MEMCPY2D copy{};
    copy.srcXInBytes = sourceX;
    copy.srcY = sourceRow;
    copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.srcDevice = source;
    copy.srcPitch = sourcePitch;
    copy.dstXInBytes = destinationX;
    copy.dstY = destinationRow;
    copy.dstMemoryType = CU_MEMORYTYPE_HOST;
    copy.dstHost = destination;
    copy.dstPitch = destinationPitch;
    copy.WidthInBytes = width;
    copy.Height = height;
    copy2D(record, copy, op);
}

void GPUCUDAApi::memcpyDtoD(uint64_t source, uint64_t destination, uint32_t bytes) {
    static const char* const op = "GPUCUDAApi::memcpyDtoD";
    Record& record = ownRecord(op);
    if (gpuFaultFires(GpuFaultKind::copy)) check(record, CUDA_ERROR_UNKNOWN, op);
    const CUresult r =
        record.currentStream != nullptr
            ? driver().cuMemcpyDtoDAsync_v2(destination, source, bytes, record.currentStream)
            : driver().cuMemcpyDtoD_v2(destination, source, bytes);
    check(record, r, op);
    record.synchronized = 0;
}

uint32_t GPUCUDAApi::getMaxWorkGroupSize() {
    return uint32_t(ownRecord("GPUCUDAApi::getMaxWorkGroupSize").maxThreadsPerBlock);
}

uint8_t GPUCUDAApi::getCurrentDeviceNumber() {
    return ownRecord("GPUCUDAApi::getCurrentDeviceNumber").device;
}

const char* GPUCUDAApi::getErrorString(int16_t nativeResult) {
    const CudaDriverTable* table = driver_ != nullptr ? driver_ : cudaDriver();
    int version = 0;
    if (table != nullptr && table->cuDriverGetVersion(&version) == CUDA_SUCCESS &&
        version >= kModernDriverVersion) {
        const char* text = nullptr;
        if (table->cuGetErrorString(CUresult(nativeResult), &text) == CUDA_SUCCESS &&
            text != nullptr) {
            return text;
        }
        return "Failed to obtain error description string";
    }
    return cudaLegacyErrorText(nativeResult);
}

uint64_t GPUCUDAApi::createEvent(bool withoutTiming) {
    static const char* const op = "GPUCUDAApi::createEvent";
    Record& record = ownRecord(op);
    CUevent event = nullptr;
    check(record,
          driver().cuEventCreate(&event, withoutTiming ? unsigned(CU_EVENT_DISABLE_TIMING) : 0u),
          op, "EC");
    const CUresult recorded = driver().cuEventRecord(event, record.currentStream);
    if (recorded != CUDA_SUCCESS) {
        driver().cuEventDestroy_v2(event);
        check(record, recorded, op, "ER");
    }
    record.synchronized = 0;
    return uint64_t(reinterpret_cast<uintptr_t>(event));
}

void GPUCUDAApi::destroyEvent(uint64_t event) {
    static const char* const op = "GPUCUDAApi::destroyEvent";
    Record& record = ownRecord(op);
    checkRelease(record, driver().cuEventDestroy_v2(eventOf(event)), op);
}

int64_t GPUCUDAApi::timeBetweenEvents(uint64_t start, uint64_t end) {
    static const char* const op = "GPUCUDAApi::timeBetweenEvents";
    Record& record = ownRecord(op);
    float milliseconds = 0.0f;
    check(record, eventElapsedTime(driver(), &milliseconds, eventOf(start), eventOf(end)), op);
    return int64_t(milliseconds * 1000.0f);
}

void GPUCUDAApi::markAsNotSynchronized() {
    ownRecord("GPUCUDAApi::markAsNotSynchronized").synchronized = 0;
}

void GPUCUDAApi::markContextBroken() {
    ownRecord("GPUCUDAApi::markContextBroken").broken = true;
}

uint64_t GPUCUDAApi::getCurrentStream() {
    return uint64_t(
        reinterpret_cast<uintptr_t>(ownRecord("GPUCUDAApi::getCurrentStream").currentStream));
}

int GPUCUDAApi::contextCount() {
    std::lock_guard<PXCriticalSection> guard(lock_);
    return int(contexts_.size());
}

}  // namespace lumora
