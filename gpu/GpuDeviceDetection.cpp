#include "gpu/GpuDeviceDetection.h"

#include <cstring>
#include <exception>
#include <vector>

#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuDetectionLog.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/PerformanceSettings.h"
#include "gpu/cuda/CudaDriverProbe.h"
#include "gpu/cuda/GPUCUDAApi.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClProbe.h"

namespace lumora {

const char* const kGpuDetectionLogCutMarker =
    "[The detection log is too long; the rest of it was left out.]\n";

namespace {

constexpr int kMaxDevices = PerformanceSettings::kMaxDevices;

// The devices detection has kept so far, in device order.
struct KeptDevices {
    int count = 0;
    uint8_t nativeIndex[kMaxDevices] = {};
    std::vector<std::string> names;
};

std::string deviceName(GPUApi& api, uint8_t device) {
    char name[GPUApi::kDeviceNameSize] = {};
    try {
        api.getDeviceName(device, name, false);
    } catch (const GPUError&) {
        // Reported; the device keeps an empty name.
    }
    name[GPUApi::kDeviceNameSize - 1] = '\0';
    return name;
}

void dropDevicesSince(int count, KeptDevices* kept) {
    kept->count = count;
    kept->names.resize(size_t(count));
}

// Initialises the interface in its GpuApiPair entry and tests each of its
// devices; the number it keeps. A GPUError drops every device of it.
int testInterfaceDevices(int apiKind, KeptDevices* kept, std::string* log) {
    GPUApi* api = GpuApiPair[apiKind];
    const int keptBefore = kept->count;
    try {
        api->init();
        const uint8_t count = api->getDeviceCount();
        for (int i = 0; i < count; ++i) {
            const uint8_t device = uint8_t(i);
            // Devices beyond the tables' capacity are not even tested.
            if (kept->count < kMaxDevices && api->testDevice(device, log)) {
                kept->nativeIndex[kept->count++] = device;
                kept->names.push_back(deviceName(*api, device));
                log->append("Check passed - will attempt to use the device\n");
            } else {
                log->append("Check failed - will not use the device\n");
            }
        }
    } catch (const GPUError&) {
        // In the log already.
        dropDevicesSince(keptBefore, kept);
    } catch (const std::exception&) {
        // Out of memory: the interface's devices go, the host's start goes on.
        dropDevicesSince(keptBefore, kept);
    }
    const int passed = kept->count - keptBefore;
    if (passed == 0) {
        delete api;
        GpuApiPair[apiKind] = nullptr;
    }
    return passed;
}

void storeResult(const KeptDevices& kept, int cudaDevices, int openClDevices) {
    PerformanceSettings& live = livePerformanceSettings;
    live.cudaDeviceCount = uint8_t(cudaDevices);
    live.openClDeviceCount = uint8_t(openClDevices);
    live.deviceCount = uint8_t(kept.count);
    std::memset(live.nativeDeviceIndex, 0, sizeof live.nativeDeviceIndex);
    std::memcpy(live.nativeDeviceIndex, kept.nativeIndex, size_t(kept.count));
    setDetectedDeviceNames(kept.names);
}

}  // namespace

void detectGpuDevices() {
    std::string* log = &gpuDetectionLog;
    log->clear();
    setGpuDetectionLogTarget(log);
    KeptDevices kept;
    int cudaDevices = 0;
    int openClDevices = 0;
    if (detectCUDADriver(log)) {
        GpuApiPair[kGpuApiCuda] = new GPUCUDAApi();
        cudaDevices = testInterfaceDevices(kGpuApiCuda, &kept, log);
    }
    log->append("\n");
    if (detectOpenCLDriver(log)) {
        GpuApiPair[kGpuApiOpenCl] = new GPUOCLApi();
        openClDevices = testInterfaceDevices(kGpuApiOpenCl, &kept, log);
    }
    setGpuDetectionLogTarget(nullptr);
    // Each interface enumerates at most 16 devices and every line written is
    // short, so the text is bounded once, at the end.
    boundGpuDetectionLog(log);
    storeResult(kept, cudaDevices, openClDevices);
}

void boundGpuDetectionLog(std::string* log) {
    const size_t longest = kGpuDetectionLogCapacity - 1;  // room for the final zero
    if (log->size() <= longest) return;
    const size_t markerLength = std::strlen(kGpuDetectionLogCutMarker);
    size_t keep = longest - markerLength;
    // Whole lines where there are any.
    const size_t lineEnd = log->rfind('\n', keep - 1);
    if (lineEnd != std::string::npos) keep = lineEnd + 1;
    log->resize(keep);
    log->append(kGpuDetectionLogCutMarker);
}

}  // namespace lumora
