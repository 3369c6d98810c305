#include "gpu/opencl/OpenClDriver.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace lumora {

const char* const kOpenClLibrary = "libOpenCL.so.1";

namespace {

std::atomic<const OpenClDriverTable*> installedTable{nullptr};

template <typename Function>
bool resolve(void* library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(dlsym(library, name));
    return entry != nullptr;
}

bool resolveTable(void* library, OpenClDriverTable* t) {
    *t = OpenClDriverTable{};
    bool all = true;
#define LUMORA_RESOLVE(name) all = resolve(library, #name, t->name) && all
    LUMORA_RESOLVE(clGetPlatformIDs);
    LUMORA_RESOLVE(clGetPlatformInfo);
    LUMORA_RESOLVE(clGetDeviceIDs);
    LUMORA_RESOLVE(clGetDeviceInfo);
    LUMORA_RESOLVE(clCreateContextFromType);
    LUMORA_RESOLVE(clGetContextInfo);
    LUMORA_RESOLVE(clReleaseContext);
    LUMORA_RESOLVE(clCreateCommandQueue);
    LUMORA_RESOLVE(clReleaseCommandQueue);
    LUMORA_RESOLVE(clFinish);
    LUMORA_RESOLVE(clCreateBuffer);
    LUMORA_RESOLVE(clReleaseMemObject);
    LUMORA_RESOLVE(clEnqueueWriteBuffer);
    LUMORA_RESOLVE(clEnqueueReadBuffer);
    LUMORA_RESOLVE(clEnqueueCopyBuffer);
    LUMORA_RESOLVE(clEnqueueWriteBufferRect);
    LUMORA_RESOLVE(clEnqueueReadBufferRect);
    LUMORA_RESOLVE(clEnqueueCopyBufferRect);
    LUMORA_RESOLVE(clCreateProgramWithSource);
    LUMORA_RESOLVE(clCreateProgramWithBinary);
    LUMORA_RESOLVE(clBuildProgram);
    LUMORA_RESOLVE(clGetProgramBuildInfo);
    LUMORA_RESOLVE(clGetProgramInfo);
    LUMORA_RESOLVE(clReleaseProgram);
    LUMORA_RESOLVE(clCreateKernel);
    LUMORA_RESOLVE(clReleaseKernel);
    LUMORA_RESOLVE(clSetKernelArg);
    LUMORA_RESOLVE(clGetKernelWorkGroupInfo);
    LUMORA_RESOLVE(clEnqueueNDRangeKernel);
    LUMORA_RESOLVE(clEnqueueMarkerWithWaitList);
    LUMORA_RESOLVE(clReleaseEvent);
    LUMORA_RESOLVE(clGetEventProfilingInfo);
#undef LUMORA_RESOLVE
    return all;
}

// The loader keeps the vendor libraries it opened and their state: it stays
// mapped once loaded, so closing a handle never strands that state.
void* openLibrary(const char* library) {
    return dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

struct ProcessDriver {
    OpenClDriverTable table{};
    bool loaded = false;
};

ProcessDriver& processDriver() {
    static ProcessDriver driver;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = openLibrary(kOpenClLibrary);
        OpenClDriverTable table{};
        if (handle != nullptr && resolveTable(handle, &table)) {
            driver.table = table;
            driver.loaded = true;
        } else if (handle != nullptr) {
            dlclose(handle);
        }
    });
    return driver;
}

// Stands for the installed table in openOpenClDriver's handle.
char installedHandle;

}  // namespace

bool openOpenClDriver(OpenClDriverTable* table, void** handle, const char* library) {
    *handle = nullptr;
    if (const OpenClDriverTable* installed = installedTable.load()) {
        *table = *installed;
        *handle = &installedHandle;
        return true;
    }
    void* opened = openLibrary(library);
    if (opened == nullptr) return false;
    if (!resolveTable(opened, table)) {
        dlclose(opened);
        return false;
    }
    *handle = opened;
    return true;
}

void closeOpenClDriver(void* handle) {
    if (handle != nullptr && handle != &installedHandle) dlclose(handle);
}

const OpenClDriverTable* openClDriver() {
    if (const OpenClDriverTable* installed = installedTable.load()) return installed;
    ProcessDriver& driver = processDriver();
    return driver.loaded ? &driver.table : nullptr;
}

void installOpenClDriverTable(const OpenClDriverTable* table) {
    installedTable.store(table);
}

}  // namespace lumora
