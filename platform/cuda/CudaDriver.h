#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Our own declarations of the part of the NVIDIA CUDA driver interface the GPU
// layer uses. The driver is a shared library found at run time; nothing here
// needs it at build time.
namespace cuda {

using CUresult = int32_t;
using CUdevice = int32_t;
using CUdeviceptr = uint64_t;
using CUcontext = struct CUctxOpaque*;
using CUmodule = struct CUmodOpaque*;
using CUfunction = struct CUfuncOpaque*;
using CUstream = struct CUstreamOpaque*;
using CUevent = struct CUeventOpaque*;

// Driver results the GPU layer names.
enum : CUresult {
    CUDA_SUCCESS = 0,
    CUDA_ERROR_INVALID_VALUE = 1,
    CUDA_ERROR_OUT_OF_MEMORY = 2,
    CUDA_ERROR_NOT_INITIALIZED = 3,
    CUDA_ERROR_NO_DEVICE = 100,
    CUDA_ERROR_INVALID_DEVICE = 101,
    CUDA_ERROR_INVALID_IMAGE = 200,
    CUDA_ERROR_INVALID_CONTEXT = 201,
    CUDA_ERROR_INVALID_HANDLE = 400,
    CUDA_ERROR_NOT_FOUND = 500,
    CUDA_ERROR_ILLEGAL_ADDRESS = 700,
    CUDA_ERROR_UNKNOWN = 999,
};

// Device attributes.
enum : int32_t {
    CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 1,
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75,
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76,
};

// Function attributes.
enum : int32_t { CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 0 };

// Flags.
enum : uint32_t {
    CU_MEMHOSTALLOC_PORTABLE = 1,
    CU_MEMHOSTREGISTER_PORTABLE = 1,
    CU_EVENT_DISABLE_TIMING = 2,
};

enum : int32_t { CU_MEMORYTYPE_HOST = 1, CU_MEMORYTYPE_DEVICE = 2 };

// A two-dimensional copy; the driver reads the fields in this order.
struct CUDA_MEMCPY2D {
    size_t srcXInBytes;
    size_t srcY;
    int32_t srcMemoryType;
    const void* srcHost;
    CUdeviceptr srcDevice;
    void* srcArray;
    size_t srcPitch;
    size_t dstXInBytes;
    size_t dstY;
    int32_t dstMemoryType;
    void* dstHost;
    CUdeviceptr dstDevice;
    void* dstArray;
    size_t dstPitch;
    size_t WidthInBytes;
    size_t Height;
};

// The driver entry points, resolved by name; the _v2 forms are the current
// ABI of the functions that have them. A null entry is a function the loaded
// driver does not export (only the alternatives may be null).
struct CudaDriverTable {
    CUresult (*cuInit)(unsigned int flags);
    CUresult (*cuDriverGetVersion)(int* version);
    CUresult (*cuGetErrorString)(CUresult error, const char** text);
    CUresult (*cuDeviceGetCount)(int* count);
    CUresult (*cuDeviceGet)(CUdevice* device, int ordinal);
    CUresult (*cuDeviceGetName)(char* name, int length, CUdevice device);
    CUresult (*cuDeviceGetAttribute)(int* value, int32_t attribute, CUdevice device);
    CUresult (*cuDeviceTotalMem_v2)(size_t* bytes, CUdevice device);
    // Context creation: the CUDA 13 form (a parameters record, null for a
    // plain context) and the older one; either may be missing.
    CUresult (*cuCtxCreate_v4)(CUcontext* context, void* parameters, unsigned int flags,
                               CUdevice device);
    CUresult (*cuCtxCreate_v2)(CUcontext* context, unsigned int flags, CUdevice device);
    CUresult (*cuCtxDestroy_v2)(CUcontext context);
    CUresult (*cuCtxPushCurrent_v2)(CUcontext context);
    CUresult (*cuCtxPopCurrent_v2)(CUcontext* context);
    CUresult (*cuCtxSynchronize)();
    CUresult (*cuMemGetInfo_v2)(size_t* freeBytes, size_t* totalBytes);
    CUresult (*cuMemAlloc_v2)(CUdeviceptr* address, size_t bytes);
    CUresult (*cuMemFree_v2)(CUdeviceptr address);
    CUresult (*cuMemHostAlloc)(void** host, size_t bytes, unsigned int flags);
    CUresult (*cuMemFreeHost)(void* host);
    CUresult (*cuMemHostRegister_v2)(void* host, size_t bytes, unsigned int flags);
    CUresult (*cuMemHostUnregister)(void* host);
    CUresult (*cuMemcpyHtoD_v2)(CUdeviceptr destination, const void* source, size_t bytes);
    CUresult (*cuMemcpyHtoDAsync_v2)(CUdeviceptr destination, const void* source, size_t bytes,
                                     CUstream stream);
    CUresult (*cuMemcpyDtoH_v2)(void* destination, CUdeviceptr source, size_t bytes);
    CUresult (*cuMemcpyDtoHAsync_v2)(void* destination, CUdeviceptr source, size_t bytes,
                                     CUstream stream);
    CUresult (*cuMemcpyDtoD_v2)(CUdeviceptr destination, CUdeviceptr source, size_t bytes);
    CUresult (*cuMemcpyDtoDAsync_v2)(CUdeviceptr destination, CUdeviceptr source, size_t bytes,
                                     CUstream stream);
    CUresult (*cuMemcpy2D_v2)(const CUDA_MEMCPY2D* copy);
    CUresult (*cuMemcpy2DAsync_v2)(const CUDA_MEMCPY2D* copy, CUstream stream);
    CUresult (*cuModuleLoadData)(CUmodule* module, const void* image);
    CUresult (*cuModuleUnload)(CUmodule module);
    CUresult (*cuModuleGetFunction)(CUfunction* function, CUmodule module, const char* name);
    CUresult (*cuModuleGetGlobal_v2)(CUdeviceptr* address, size_t* bytes, CUmodule module,
                                     const char* name);
    CUresult (*cuFuncGetAttribute)(int* value, int32_t attribute, CUfunction function);
    CUresult (*cuLaunchKernel)(CUfunction function, unsigned int gridX, unsigned int gridY,
                               unsigned int gridZ, unsigned int blockX, unsigned int blockY,
                               unsigned int blockZ, unsigned int sharedBytes, CUstream stream,
                               void** parameters, void** extra);
    CUresult (*cuStreamCreate)(CUstream* stream, unsigned int flags);
    CUresult (*cuStreamDestroy_v2)(CUstream stream);
    CUresult (*cuStreamWaitEvent)(CUstream stream, CUevent event, unsigned int flags);
    CUresult (*cuEventCreate)(CUevent* event, unsigned int flags);
    CUresult (*cuEventRecord)(CUevent event, CUstream stream);
    CUresult (*cuEventDestroy_v2)(CUevent event);
    // CUDA 13 renamed the timing query; either may be missing.
    CUresult (*cuEventElapsedTime_v2)(float* milliseconds, CUevent start, CUevent end);
    CUresult (*cuEventElapsedTime)(float* milliseconds, CUevent start, CUevent end);
};

// Creates a plain context with whichever creation entry the driver has; it
// becomes current on the calling thread.
CUresult createPlainContext(const CudaDriverTable& driver, CUcontext* context, unsigned int flags,
                            CUdevice device);
// The event timing query of the driver (CUDA 13 name first).
CUresult eventElapsedTime(const CudaDriverTable& driver, float* milliseconds, CUevent start,
                          CUevent end);

// The file name of the driver library.
extern const char* const kCudaDriverLibrary;

// Opens the driver library and resolves the table, for a caller that closes
// it again with closeCudaDriver. Tests may install a table of their own
// (installCudaDriverTable); it is then handed out instead and nothing is
// loaded. False when the library is absent or lacks a required entry.
bool openCudaDriver(CudaDriverTable* table, void** handle);
void closeCudaDriver(void* handle);

// The process-wide table of the GPU layer: the installed one, else the
// library opened on first use and kept open. Null when there is no driver.
const CudaDriverTable* cudaDriver();

// Replaces the driver for the whole process (tests); null returns to the
// real library. The table must outlive its installation.
void installCudaDriverTable(const CudaDriverTable* table);

}  // namespace cuda
}  // namespace lumora
