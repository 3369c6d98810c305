#pragma once

// Runs a test's scope with the GPU layer started as the plug-in starts it,
// on the portable CPU runtime (POCL): the POCL device policy, gpuEnabled on,
// startupGpu, then the first POCL device enabled in the live settings through
// the device manager. The end shuts the layer down and restores the live
// settings, the CPU thread count, the device policy and its variable, and
// forgets the detected device names.
//
//     test::GpuLayerSession gpu({/*gpuOnly=*/false, /*cpuThreads=*/3});
//     if (!gpu.ready()) GTEST_SKIP() << gpu.skipReason();

#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "PoclSelection.h"
#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GpuDetectionLog.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/GpuStartup.h"
#include "gpu/PerformanceSettings.h"
#include "gpu/opencl/OpenClDevicePolicy.h"

namespace lumora::test {

class GpuLayerSession {
public:
    struct Options {
        bool gpuOnly = false;    // filter on the GPU slots only
        int64_t cpuThreads = 0;  // cpuThreadCount for the scope; 0 keeps it
        // The product's device policy instead of POCL's (with a driver shim
        // that makes POCL answer as an AMD platform).
        bool productPolicy = false;
        // OpenCL devices enabled, from the first one.
        int openClDevices = 1;
    };

    GpuLayerSession() : GpuLayerSession(Options()) {}
    explicit GpuLayerSession(const Options& options)
        : savedSettings_(livePerformanceSettings),
          savedThreads_(cpuThreadCount.load()),
          savedPolicy_(openClDevicePolicy()) {
        if (const char* value = getenv(kOpenClPolicyVariable)) savedVariable_ = value;
        if (gpuDeviceManager != nullptr) {
            reason_ = "the GPU layer is running already";
            return;
        }
        if (!selectPocl()) {
            reason_ = poclSkipReason();
            return;
        }
        setenv(kOpenClPolicyVariable, options.productPolicy ? "amd" : "pocl", 1);
        setOpenClDevicePolicy(options.productPolicy ? amdDevicePolicy() : poclDevicePolicy());
        livePerformanceSettings.gpuEnabled = 1;
        startupGpu();
        started_ = true;
        // As the plug-in's start-up: slots keep their memory between uses.
        livePerformanceSettings.trimMemoryOnRelease = 0;
        if (options.cpuThreads > 0) cpuThreadCount = options.cpuThreads;
        enableOpenClDevices(options.gpuOnly, options.openClDevices);
    }

    ~GpuLayerSession() {
        if (started_) {
            shutdownGpu();
            setDetectedDeviceNames({});
        }
        livePerformanceSettings = savedSettings_;
        cpuThreadCount = savedThreads_;
        setOpenClDevicePolicy(savedPolicy_);
        if (savedVariable_)
            setenv(kOpenClPolicyVariable, savedVariable_->c_str(), 1);
        else
            unsetenv(kOpenClPolicyVariable);
    }

    GpuLayerSession(const GpuLayerSession&) = delete;
    GpuLayerSession& operator=(const GpuLayerSession&) = delete;

    // A POCL device is enabled and the engine may take its slots.
    bool ready() const { return device_ >= 0; }
    // Why the session is not ready, with the detection log when it ran.
    const std::string& skipReason() const { return reason_; }
    // Device index of the (first) enabled POCL device; -1 when not ready.
    int device() const { return device_; }

private:
    void enableOpenClDevices(bool gpuOnly, int count) {
        const PerformanceSettings& live = livePerformanceSettings;
        if (gpuDeviceManager == nullptr || live.openClDeviceCount < count) {
            reason_ = "POCL offers fewer than " + std::to_string(count) +
                      " usable devices; detection log:\n" + gpuDetectionLog;
            return;
        }
        PerformanceSettings settings = live;
        const int device = live.cudaDeviceCount;
        for (int d = 0; d < PerformanceSettings::kMaxDevices; ++d)
            settings.deviceEnabled[d] = d >= device && d < device + count ? 1 : 0;
        settings.enabledDeviceCount = uint8_t(count);
        settings.gpuOnly = gpuOnly ? 1 : 0;
        if (!gpuDeviceManager->applySettings(settings, false)) {
            reason_ = "the device manager did not take the settings";
            return;
        }
        device_ = device;
    }

    PerformanceSettings savedSettings_;
    int64_t savedThreads_;
    OpenClDevicePolicy savedPolicy_;
    std::optional<std::string> savedVariable_;
    bool started_ = false;
    int device_ = -1;
    std::string reason_;
};

}  // namespace lumora::test
