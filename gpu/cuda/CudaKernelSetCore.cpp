#include "gpu/cuda/CudaKernelSetCore.h"

#include <mutex>

#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/cuda/GPUCUDAApi.h"

namespace lumora {

using namespace cuda;

CudaKernelSetCore::CudaKernelSetCore(const CudaKernelSetDescription& description)
    : description_(description), images_(*description.images) {}

bool CudaKernelSetCore::getModuleImage(void** image, uint64_t* size) {
    GPUCUDAApi* api = static_cast<GPUCUDAApi*>(GpuApiPair[kGpuApiCuda]);
    cudaApi_.store(api);
    *image = nullptr;
    *size = 0;
    if (api == nullptr) return false;
    const uint32_t code = api->getDeviceVersion();
    const int chosen = selectCudaImage(*description_.images, int(code / 100), int(code / 10 % 10));
    if (chosen < 0) return false;
    // The cache's lock covers the unpacking: contexts created together unpack once.
    *image = const_cast<uint8_t*>(images_.image(size_t(chosen), size));
    return *image != nullptr;
}

bool CudaKernelSetCore::onModuleLoaded(uint8_t device, CUmodule module) {
    const CudaDriverTable* driver = cudaDriver();
    if (driver == nullptr) return false;
    auto table = std::make_unique<CudaKernelTable>();
    table->device = device;
    for (int k = 0; k < description_.kernelCount; ++k) {
        if (driver->cuModuleGetFunction(&table->functions[k], module,
                                        description_.kernels[k].name) != CUDA_SUCCESS) {
            return false;
        }
        int maxThreads = 0;
        if (driver->cuFuncGetAttribute(&maxThreads, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK,
                                       table->functions[k]) != CUDA_SUCCESS) {
            return false;
        }
        table->maxThreads[k] = uint64_t(int64_t(maxThreads));
    }
    for (int t = 0; description_.hasNoiseTables && t < kNoiseTableCount; ++t) {
        CUdeviceptr address = 0;
        size_t bytes = 0;
        if (driver->cuModuleGetGlobal_v2(&address, &bytes, module, kNoiseTableSymbols[t]) !=
            CUDA_SUCCESS) {
            return false;
        }
        table->constantTables[t] = {address, bytes};
    }
    // More tables than slots cannot arise; refusing keeps the registry sound.
    if (!registry_.add(table.get())) return false;
    table.release();
    return true;
}

void CudaKernelSetCore::onContextDestroyed() {
    delete registry_.removeOwnTable();
}

CudaKernelTable& CudaKernelSetCore::ownTable(const char* operation) {
    CudaKernelTable* table = registry_.ownTable();
    if (table == nullptr) {
        char name[kOperationNameSize];
        raiseGPUError(GPUError(GPUError::kNoDevice, false, gekThreadIsNotInitialized),
                      kernelSetOperationName(description_.className, operation, name));
    }
    return *table;
}

void CudaKernelSetCore::raiseNative(const CudaKernelTable& table, CUresult result,
                                    const char* operation, const char* detail) {
    if (result == CUDA_ERROR_ILLEGAL_ADDRESS) cudaApi_.load()->markContextBroken();
    char name[kOperationNameSize];
    raiseGPUError(GPUError(table.device, false, gekNativeError, int16_t(result)),
                  kernelSetOperationName(description_.className, operation, name), detail);
}

void CudaKernelSetCore::launch(int slot, KernelDim3 grid, KernelDim3 block,
                               const KernelArgumentList& arguments) {
    const char* operation = description_.kernels[slot].name;
    CudaKernelTable& table = ownTable(operation);
    void* parameters[KernelArgumentList::kCapacity];
    for (int i = 0; i < arguments.count(); ++i) {
        parameters[i] = const_cast<void*>(arguments[i].value);
    }
    GPUCUDAApi& api = *cudaApi_.load();
    const CUstream stream = reinterpret_cast<CUstream>(uintptr_t(api.getCurrentStream()));
    const CUresult r =
        gpuFaultFires(GpuFaultKind::launch)
            ? CUDA_ERROR_UNKNOWN
            : cudaDriver()->cuLaunchKernel(table.functions[slot], grid.x, grid.y, grid.z, block.x,
                                           block.y, block.z, 0, stream, parameters, nullptr);
    api.markAsNotSynchronized();
    if (r != CUDA_SUCCESS) raiseNative(table, r, operation, "L");
}

const uint64_t* CudaKernelSetCore::maxWorkGroupSize() {
    return ownTable("maxWorkGroupSize").maxThreads;
}

void CudaKernelSetCore::uploadConstantTable(const void* data, int32_t k, uint64_t bytes) {
    static const char* const operation = "uploadConstantTable";
    CudaKernelTable& table = ownTable(operation);
    char name[kOperationNameSize];
    kernelSetOperationName(description_.className, operation, name);
    if (k < 0 || k >= kNoiseTableCount) {
        raiseGPUError(GPUError(table.device, false, gekUnknownSymbol), name);
    }
    const CudaKernelTable::ConstantTable& target = table.constantTables[k];
    if (bytes > target.size) {
        raiseGPUError(GPUError(table.device, false, gekIncorrectSymbolSize), name);
    }
    GPUCUDAApi& api = *cudaApi_.load();
    const CUstream stream = reinterpret_cast<CUstream>(uintptr_t(api.getCurrentStream()));
    const CUresult r =
        gpuFaultFires(GpuFaultKind::constantUpload)
            ? CUDA_ERROR_UNKNOWN
            : cudaDriver()->cuMemcpyHtoDAsync_v2(target.address, data, uint32_t(bytes), stream);
    if (r != CUDA_SUCCESS) raiseNative(table, r, operation, nullptr);
    api.markAsNotSynchronized();
}

}  // namespace lumora
