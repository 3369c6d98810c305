/*
 * Loads the CUDA driver library at run time and hands out its functions as a table of pointers.
 * There are two routes: openCudaDriver gives the caller a table and a handle to close, while
 * cudaDriver loads once for the process and never unloads after success. Both look first at the
 * installed table, which replaces the library while it is set. Both accept a library only if
 * resolveTable finds each required function and at least one form of the two that have
 * alternatives.
 */
#include "platform/cuda/CudaDriver.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace lumora {
namespace cuda {

const char* const kCudaDriverLibrary = "libcuda.so.1";

namespace {

// Shared by both routes and read without a lock. It holds a borrowed pointer that is never freed
// here.
std::atomic<const CudaDriverTable*> installedTable{nullptr};

// The function type is deduced from the table member, so the cast always matches the declared
// signature.
template <typename Function>
void resolve(void* library, const char* name, Function*& entry) {
    // A missing symbol gives null, which is stored as it is and judged later in resolveTable.
    entry = reinterpret_cast<Function*>(dlsym(library, name));
}

// Resolves every entry; false when one that has no alternative is missing.
bool resolveTable(void* library, CudaDriverTable* t) {
    *t = CudaDriverTable{};
// Builds the symbol name from the member name, so the two cannot drift apart. A new table member
// needs a line here, and also one in hasRequired unless it may be null.
#define LUMORA_RESOLVE(name) resolve(library, #name, t->name)
    LUMORA_RESOLVE(cuInit);
    LUMORA_RESOLVE(cuDriverGetVersion);
    LUMORA_RESOLVE(cuGetErrorString);
    LUMORA_RESOLVE(cuDeviceGetCount);
    LUMORA_RESOLVE(cuDeviceGet);
    LUMORA_RESOLVE(cuDeviceGetName);
    LUMORA_RESOLVE(cuDeviceGetAttribute);
    LUMORA_RESOLVE(cuDeviceTotalMem_v2);
    LUMORA_RESOLVE(cuCtxCreate_v4);
    LUMORA_RESOLVE(cuCtxCreate_v2);
    LUMORA_RESOLVE(cuCtxDestroy_v2);
    LUMORA_RESOLVE(cuCtxPushCurrent_v2);
    LUMORA_RESOLVE(cuCtxPopCurrent_v2);
    LUMORA_RESOLVE(cuCtxSynchronize);
    LUMORA_RESOLVE(cuMemGetInfo_v2);
    LUMORA_RESOLVE(cuMemAlloc_v2);
    LUMORA_RESOLVE(cuMemFree_v2);
    LUMORA_RESOLVE(cuMemHostAlloc);
    LUMORA_RESOLVE(cuMemFreeHost);
    LUMORA_RESOLVE(cuMemHostRegister_v2);
    LUMORA_RESOLVE(cuMemHostUnregister);
    LUMORA_RESOLVE(cuMemcpyHtoD_v2);
    LUMORA_RESOLVE(cuMemcpyHtoDAsync_v2);
    LUMORA_RESOLVE(cuMemcpyDtoH_v2);
    LUMORA_RESOLVE(cuMemcpyDtoHAsync_v2);
    LUMORA_RESOLVE(cuMemcpyDtoD_v2);
    LUMORA_RESOLVE(cuMemcpyDtoDAsync_v2);
    LUMORA_RESOLVE(cuMemcpy2D_v2);
    LUMORA_RESOLVE(cuMemcpy2DAsync_v2);
    LUMORA_RESOLVE(cuModuleLoadData);
    LUMORA_RESOLVE(cuModuleUnload);
    LUMORA_RESOLVE(cuModuleGetFunction);
    LUMORA_RESOLVE(cuModuleGetGlobal_v2);
    LUMORA_RESOLVE(cuFuncGetAttribute);
    LUMORA_RESOLVE(cuLaunchKernel);
    LUMORA_RESOLVE(cuStreamCreate);
    LUMORA_RESOLVE(cuStreamDestroy_v2);
    LUMORA_RESOLVE(cuStreamWaitEvent);
    LUMORA_RESOLVE(cuEventCreate);
    LUMORA_RESOLVE(cuEventRecord);
    LUMORA_RESOLVE(cuEventDestroy_v2);
    LUMORA_RESOLVE(cuEventElapsedTime_v2);
    LUMORA_RESOLVE(cuEventElapsedTime);
#undef LUMORA_RESOLVE
    // One of each pair is enough: a driver with only cuCtxCreate_v2 and cuEventElapsedTime passes,
    // but one lacking both timing queries fails.
    const bool hasAlternatives =
        (t->cuCtxCreate_v4 != nullptr || t->cuCtxCreate_v2 != nullptr) &&
        (t->cuEventElapsedTime_v2 != nullptr || t->cuEventElapsedTime != nullptr);
    const bool hasRequired =
        t->cuInit && t->cuDriverGetVersion && t->cuGetErrorString && t->cuDeviceGetCount &&
        t->cuDeviceGet && t->cuDeviceGetName && t->cuDeviceGetAttribute && t->cuDeviceTotalMem_v2 &&
        t->cuCtxDestroy_v2 && t->cuCtxPushCurrent_v2 && t->cuCtxPopCurrent_v2 &&
        t->cuCtxSynchronize && t->cuMemGetInfo_v2 && t->cuMemAlloc_v2 && t->cuMemFree_v2 &&
        t->cuMemHostAlloc && t->cuMemFreeHost && t->cuMemHostRegister_v2 &&
        t->cuMemHostUnregister && t->cuMemcpyHtoD_v2 && t->cuMemcpyHtoDAsync_v2 &&
        t->cuMemcpyDtoH_v2 && t->cuMemcpyDtoHAsync_v2 && t->cuMemcpyDtoD_v2 &&
        t->cuMemcpyDtoDAsync_v2 && t->cuMemcpy2D_v2 && t->cuMemcpy2DAsync_v2 &&
        t->cuModuleLoadData && t->cuModuleUnload && t->cuModuleGetFunction &&
        t->cuModuleGetGlobal_v2 && t->cuFuncGetAttribute && t->cuLaunchKernel &&
        t->cuStreamCreate && t->cuStreamDestroy_v2 && t->cuStreamWaitEvent && t->cuEventCreate &&
        t->cuEventRecord && t->cuEventDestroy_v2;
    return hasAlternatives && hasRequired;
}

// Kept open for the life of the process once loaded.
struct ProcessDriver {
    CudaDriverTable table{};
    bool loaded = false;
};

// Concurrent first callers wait until the single load attempt ends. A failed attempt is remembered
// too, so the library is not tried again in this process.
ProcessDriver& processDriver() {
    static ProcessDriver driver;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = nullptr;
        CudaDriverTable table{};
        // Opened directly: an installed test table must not stand in here.
        handle = dlopen(kCudaDriverLibrary, RTLD_NOW | RTLD_LOCAL);
        // Resolves into a local table, so a partly filled one never reaches the shared driver.
        if (handle != nullptr && resolveTable(handle, &table)) {
            driver.table = table;
            driver.loaded = true;
        } else if (handle != nullptr) {
            dlclose(handle);
        }
    });
    return driver;
}

// Stands for the installed table in openCudaDriver's handle.
char installedHandle;

}  // namespace

CUresult createPlainContext(const CudaDriverTable& driver, CUcontext* context, unsigned int flags,
                            CUdevice device) {
    // The newer form is tried first; its extra null argument asks for a plain context.
    if (driver.cuCtxCreate_v4 != nullptr) {
        return driver.cuCtxCreate_v4(context, nullptr, flags, device);
    }
    if (driver.cuCtxCreate_v2 != nullptr) return driver.cuCtxCreate_v2(context, flags, device);
    // A table from resolveTable never gets here, but an installed one is not checked and may lack
    // both forms.
    return CUDA_ERROR_NOT_FOUND;
}

CUresult eventElapsedTime(const CudaDriverTable& driver, float* milliseconds, CUevent start,
                          CUevent end) {
    if (driver.cuEventElapsedTime_v2 != nullptr) {
        return driver.cuEventElapsedTime_v2(milliseconds, start, end);
    }
    if (driver.cuEventElapsedTime != nullptr) {
        return driver.cuEventElapsedTime(milliseconds, start, end);
    }
    return CUDA_ERROR_NOT_FOUND;
}

bool openCudaDriver(CudaDriverTable* table, void** handle) {
    *handle = nullptr;
    // The caller gets a copy, so a later change of the installed table does not affect it. The
    // marker's address serves as a non-null handle.
    if (const CudaDriverTable* installed = installedTable.load()) {
        *table = *installed;
        *handle = &installedHandle;
        return true;
    }
    void* library = dlopen(kCudaDriverLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    if (!resolveTable(library, table)) {
        // On failure the handle stays null, though the caller's table may already hold some
        // entries.
        dlclose(library);
        return false;
    }
    *handle = library;
    return true;
}

void closeCudaDriver(void* handle) {
    // The marker was never opened and must not reach dlclose. For a real library this drops only
    // the caller's own reference, so the process-wide one stays loaded.
    if (handle != nullptr && handle != &installedHandle) dlclose(handle);
}

const CudaDriverTable* cudaDriver() {
    // Checked on each call, so installing or removing a table takes effect at the next call, and
    // the real library is not loaded while one is installed.
    if (const CudaDriverTable* installed = installedTable.load()) return installed;
    ProcessDriver& driver = processDriver();
    return driver.loaded ? &driver.table : nullptr;
}

void installCudaDriverTable(const CudaDriverTable* table) {
    installedTable.store(table);
}

}  // namespace cuda
}  // namespace lumora
