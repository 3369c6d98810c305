#include "gpu/opencl/OpenClKernelSetCore.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClDetectionBuilds.h"
#include "gpu/opencl/OpenClDevicePolicy.h"
#include "gpu/opencl/OpenClProgramStore.h"

namespace lumora {

const char* const kOpenClChipNames[kOpenClChipCount] = {
    "Juniper",  "Cayman",    "Barts",   "Tahiti", "Cypress",
    "Pitcairn", "Capeverde", "Bonaire", "Hainan", "Hawaii"};

namespace {

// One built-in program serves every chip row: each set carries its program
// once, as the images hold it.
constexpr int kProgramImage = 0;

}  // namespace

OpenClKernelSetCore::OpenClKernelSetCore(const OpenClKernelSetDescription& description)
    : description_(description), images_(*description.images) {}

int OpenClKernelSetCore::chipRow(uint8_t device) {
    char name[GPUApi::kDeviceNameSize] = {};
    openClApi_.load()->getDeviceName(device, name, true);
    for (int row = 0; row < kOpenClChipCount; ++row) {
        if (std::strcmp(name, kOpenClChipNames[row]) == 0) return row;
    }
    // Policies other than the product's take any device of their platform.
    return openClDevicePolicy().requireKnownChip ? -1 : 0;
}

bool OpenClKernelSetCore::hasBinary(uint8_t device) {
    openClApi_.store(static_cast<GPUOCLApi*>(GpuApiPair[kGpuApiOpenCl]));
    GPUOCLApi* api = openClApi_.load();
    if (api == nullptr || chipRow(device) < 0) return false;
    uint64_t length = 0;
    const uint8_t* image = images_.image(kProgramImage, &length);
    if (image == nullptr) return false;
    // The built-in images are program source: a binary exists once a build
    // on the device has left one, unless detection only numbers the devices.
    return !openClDevicePolicy().programsFromSource || !openClDetectionBuildsPrograms() ||
           OpenClProgramStore::instance().holds(api->deviceIdOf(device),
                                                api->buildIdentityOf(device), image, length);
}

bool OpenClKernelSetCore::getBinary(const void** binary, uint64_t* length) {
    *binary = nullptr;
    *length = 0;
    openClApi_.store(static_cast<GPUOCLApi*>(GpuApiPair[kGpuApiOpenCl]));
    if (openClApi_.load() == nullptr) return false;
    if (chipRow(openClApi_.load()->getCurrentDeviceNumber()) < 0) return false;
    // The cache's lock covers the unpacking: contexts created together unpack once.
    *binary = images_.image(kProgramImage, length);
    return *binary != nullptr;
}

bool OpenClKernelSetCore::onProgramBuilt(uint8_t device, cl_device_id deviceId,
                                         cl_program program) {
    if (openClApi_.load() == nullptr) return false;
    const OpenClDriverTable& cl = openClApi_.load()->driver();
    auto* table = new OpenClKernelTable;
    table->device = device;
    for (int k = 0; k < description_.kernelCount; ++k) {
        cl_int r = CL_SUCCESS;
        table->kernels[k] = cl.clCreateKernel(program, description_.kernels[k].name, &r);
        if (r != CL_SUCCESS) table->kernels[k] = nullptr;
        size_t maxThreads = 0;
        if (r == CL_SUCCESS) {
            r = cl.clGetKernelWorkGroupInfo(table->kernels[k], deviceId, CL_KERNEL_WORK_GROUP_SIZE,
                                            sizeof maxThreads, &maxThreads, nullptr);
        }
        if (r != CL_SUCCESS) {
            releaseTable(table);
            return false;
        }
        table->maxThreads[k] = maxThreads;
    }
    // More tables than slots cannot arise; refusing keeps the registry sound.
    if (!registry_.add(table)) {
        releaseTable(table);
        return false;
    }
    return true;
}

void OpenClKernelSetCore::releaseTable(OpenClKernelTable* table) {
    const OpenClDriverTable& cl = openClApi_.load()->driver();
    for (cl_kernel kernel : table->kernels) {
        if (kernel != nullptr) cl.clReleaseKernel(kernel);
    }
    for (const OpenClKernelTable::ConstantTable& constant : table->constantTables) {
        if (constant.buffer != nullptr) cl.clReleaseMemObject(constant.buffer);
    }
    delete table;
}

void OpenClKernelSetCore::release() {
    if (OpenClKernelTable* table = registry_.removeOwnTable()) releaseTable(table);
}

OpenClKernelTable& OpenClKernelSetCore::ownTable(const char* operation) {
    OpenClKernelTable* table = registry_.ownTable();
    if (table == nullptr) {
        char name[kOperationNameSize];
        raiseGPUError(GPUError(GPUError::kNoDevice, true, gekThreadIsNotInitialized),
                      kernelSetOperationName(description_.className, operation, name));
    }
    return *table;
}

void OpenClKernelSetCore::launch(int slot, KernelDim3 grid, KernelDim3 block,
                                 const KernelArgumentList& arguments) {
    const char* operation = description_.kernels[slot].name;
    OpenClKernelTable& table = ownTable(operation);
    const cl_kernel kernel = table.kernels[slot];
    GPUOCLApi& api = *openClApi_.load();
    const OpenClDriverTable& cl = api.driver();
    char name[kOperationNameSize];
    GPUOCLApi::CallGate gate(api);
    auto fail = [&](GPUErrorKind kind, cl_int result, const char* detail) {
        gate.leave();
        raiseGPUError(GPUError(table.device, true, kind, int16_t(result)),
                      kernelSetOperationName(description_.className, operation, name), detail);
    };
    int index = 0;
    for (; index < arguments.count(); ++index) {
        const cl_int r = cl.clSetKernelArg(kernel, cl_uint(index), arguments[index].size,
                                           arguments[index].value);
        if (r != CL_SUCCESS) {
            char detail[8];
            std::snprintf(detail, sizeof detail, "A%d", index);
            fail(gekNativeError, r, detail);
        }
    }
    // The noise-map kernel reads the thread's three tables as its last arguments.
    const bool readsTables =
        description_.hasNoiseTables && std::strcmp(operation, "computeNoiseMaps") == 0;
    for (int t = 0; readsTables && t < kNoiseTableCount; ++t, ++index) {
        char detail[8];
        std::snprintf(detail, sizeof detail, "A%d", index);
        const cl_mem& buffer = table.constantTables[t].buffer;
        // Without an upload the kernel would read through a null buffer.
        if (buffer == nullptr) fail(gekNotInitialized, 0, detail);
        const cl_int r = cl.clSetKernelArg(kernel, cl_uint(index), sizeof buffer, &buffer);
        if (r != CL_SUCCESS) fail(gekNativeError, r, detail);
    }
    const uint32_t gridSize[3] = {grid.x, grid.y, grid.z};
    const uint32_t blockSize[3] = {block.x, block.y, block.z};
    const cl_int r = gpuFaultFires(GpuFaultKind::launch)
                         ? CL_OUT_OF_RESOURCES
                         : api.enqueueKernel(kernel, gridSize, blockSize);
    if (r != CL_SUCCESS) fail(gekNativeError, r, "E");
}

const uint64_t* OpenClKernelSetCore::maxWorkGroupSize() {
    return ownTable("maxWorkGroupSize").maxThreads;
}

void OpenClKernelSetCore::uploadConstantTable(const void* data, int32_t k, uint64_t bytes) {
    static const char* const operation = "uploadConstantTable";
    OpenClKernelTable& table = ownTable(operation);
    char name[kOperationNameSize];
    kernelSetOperationName(description_.className, operation, name);
    if (!description_.hasNoiseTables || k < 0 || k >= kNoiseTableCount) {
        raiseGPUError(GPUError(table.device, true, gekUnknownSymbol), name);
    }
    OpenClKernelTable::ConstantTable& target = table.constantTables[k];
    if (bytes > target.capacity) {
        raiseGPUError(GPUError(table.device, true, gekIncorrectSymbolSize), name);
    }
    if (bytes == 0) return;
    GPUOCLApi& api = *openClApi_.load();
    const OpenClDriverTable& cl = api.driver();
    GPUOCLApi::CallGate gate(api);
    auto fail = [&](cl_int result, const char* detail) {
        gate.leave();
        raiseGPUError(GPUError(table.device, true, gekNativeError, int16_t(result)), name, detail);
    };
    if (target.size < bytes) {
        if (target.buffer != nullptr) {
            const cl_int r = cl.clReleaseMemObject(target.buffer);
            target.buffer = nullptr;
            target.size = 0;
            if (r != CL_SUCCESS) fail(r, "1");
        }
        cl_int r = CL_SUCCESS;
        cl_mem buffer =
            cl.clCreateBuffer(api.context(), CL_MEM_READ_ONLY, size_t(bytes), nullptr, &r);
        if (r != CL_SUCCESS) fail(r, "2");
        target.buffer = buffer;
        target.size = bytes;
    }
    const cl_int r = gpuFaultFires(GpuFaultKind::constantUpload)
                         ? CL_OUT_OF_RESOURCES
                         : cl.clEnqueueWriteBuffer(api.queue(), target.buffer, CL_TRUE, 0,
                                                   size_t(bytes), data, 0, nullptr, nullptr);
    if (r != CL_SUCCESS) fail(r, "3");
}

}  // namespace lumora
