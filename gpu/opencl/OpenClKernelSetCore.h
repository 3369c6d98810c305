#pragma once

#include <atomic>
#include <cstdint>

#include "engine/foundation/PXCriticalSection.h"
#include "gpu/KernelSetSlots.h"
#include "gpu/KernelTableRegistry.h"
#include "gpu/images/KernelImageCache.h"
#include "gpu/images/KernelImages.h"
#include "gpu/kernels/KernelCatalog.h"
#include "gpu/opencl/OpenClHeaders.h"
#include "gpu/opencl/OpenClKernelProviders.h"

namespace lumora {

class GPUOCLApi;

// One thread's kernels of an OpenCL kernel set, created from the program of
// the context they were built for.
struct OpenClKernelTable {
    static constexpr int kMaxKernels = kFilterKernelCount;
    struct ConstantTable {
        cl_mem buffer = nullptr;  // null until the first upload
        uint64_t capacity = kNoiseTableBytes;
        uint64_t size = 0;
    };

    uint8_t device = 0;  // the device of every error raised for this table
    uint64_t maxThreads[kMaxKernels] = {};
    cl_kernel kernels[kMaxKernels] = {};
    ConstantTable constantTables[kNoiseTableCount];  // filter set only
};

// What tells the two OpenCL kernel sets apart.
struct OpenClKernelSetDescription {
    const char* className;  // first half of every reported operation name
    const KernelDescription* kernels;
    int kernelCount;
    const KernelImageList* images;
    bool hasNoiseTables;
};

// The chips the product's device policy accepts, by their exact device name.
constexpr int kOpenClChipCount = 10;
extern const char* const kOpenClChipNames[kOpenClChipCount];

// The work shared by the OpenCL filter and motion sets: the provider
// callbacks that say whether a binary of the set's program is at hand for a
// device, hand out its image and create its kernels per thread, the thread tables, the launches
// and (filter set) the noise-table buffers. Every OpenCL call of a launch or
// upload runs inside the interface's call gate; the callbacks run inside the
// gate of the context operation that calls them.
class OpenClKernelSetCore {
public:
    explicit OpenClKernelSetCore(const OpenClKernelSetDescription& description);
    ~OpenClKernelSetCore() = default;
    OpenClKernelSetCore(const OpenClKernelSetCore&) = delete;
    OpenClKernelSetCore& operator=(const OpenClKernelSetCore&) = delete;

    // Provider callbacks.
    bool hasBinary(uint8_t device);
    bool getBinary(const void** binary, uint64_t* length);
    bool onProgramBuilt(uint8_t device, cl_device_id deviceId, cl_program program);
    void release();
    void attach(uint64_t key) { registry_.attach(key); }
    void detach(uint64_t key) { registry_.detach(key); }
    // Frees the unpacked images.
    void freeImages() { images_.clear(); }

    // Set operations on the calling thread's table.
    void launch(int slot, KernelDim3 grid, KernelDim3 block, const KernelArgumentList& arguments);
    const uint64_t* maxWorkGroupSize();
    void uploadConstantTable(const void* data, int32_t k, uint64_t bytes);

    KernelTableRegistry<OpenClKernelTable>& registry() { return registry_; }
    // Times an image was unpacked (tests).
    int unpackCount() { return images_.unpackCount(); }

private:
    OpenClKernelTable& ownTable(const char* operation);
    // Index of the chip row of the device's name, -1 when the set has no
    // program for it.
    int chipRow(uint8_t device);
    void releaseTable(OpenClKernelTable* table);

    OpenClKernelSetDescription description_;
    KernelImageCache images_;
    KernelTableRegistry<OpenClKernelTable> registry_;
    // Written with the same value by every context creation; read by the
    // launches without a lock.
    std::atomic<GPUOCLApi*> openClApi_{nullptr};
};

// The provider callbacks of one set: plain functions, as the interface keeps
// them, that forward to the set's core.
template <OpenClKernelSetCore& core>
OCLKernelImageProvider openClProviderOf() {
    return {[](uint8_t device) { return core.hasBinary(device); },
            [](const void** binary, uint64_t* length) { return core.getBinary(binary, length); },
            [](uint8_t device, cl_device_id deviceId, cl_program program) {
                return core.onProgramBuilt(device, deviceId, program);
            },
            [] { core.release(); },
            [](uint64_t key) { core.attach(key); },
            [](uint64_t key) { core.detach(key); }};
}

}  // namespace lumora
