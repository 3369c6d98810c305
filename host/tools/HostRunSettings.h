#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// What the GPU detection of this machine finds: the same detection the
// plug-in runs at its start, run here in the host's own process.
struct HostGpuDetection {
    std::string log;                        // the GPU detection log
    std::vector<std::string> displayNames;  // usable devices, in device order
    std::string devicesText;                // "GPUDevices" with only the chosen ones enabled
};

// The message for a --gpu number that names no usable device, listing the
// usable ones.
std::string unknownGpuDeviceMessage(int32_t device, const std::vector<std::string>& displayNames);

// Detects the devices; with `devices` (device indexes) chosen, also the
// settings text that enables exactly those. False with a message when an
// index names no usable device. Numbering the devices needs no programs:
// the library builds its own, so only a detection whose log is shown
// (`buildPrograms`) builds them here as the library does.
bool detectHostGpuDevices(const std::vector<int32_t>& devices, HostGpuDetection* detection,
                          std::string* error, bool buildPrograms = false);

// The effect takes its thread count and GPU devices from the user settings it
// reads at start-up and applies them to its live performance settings and
// device manager. For --threads and --gpu the library gets a private copy
// of those settings for this run only: the user's own file is never touched.
// The run's folder, for the copy and for what Qt keeps while the window is
// open, exists only when needed, is named after the process that made it,
// and goes on every way out: here, at an exit or a signal (the
// temporary registry), or in a later run once its maker is gone.
class PrivateRunSettings {
public:
    struct Choice {
        int32_t threads = 0;           // 0: as the settings say
        std::vector<int32_t> devices;  // GPU device indexes; none: as the settings say
        bool gpuOnly = false;
        // The window opens: Qt makes a folder of its own in the temporary
        // folder and leaves it there when XDG_RUNTIME_DIR is not set or not
        // usable as the user's own (TemporaryPlaces.h); it gets the run's
        // folder instead.
        bool window = false;
    };

    // Exits the tool with a message when the settings cannot be written
    // (naming where and why) or a device index is unknown.
    explicit PrivateRunSettings(const Choice& choice);
    ~PrivateRunSettings();
    PrivateRunSettings(const PrivateRunSettings&) = delete;
    PrivateRunSettings& operator=(const PrivateRunSettings&) = delete;

private:
    // The folder, made and registered; the tool ends naming the place and
    // the reason when it cannot be made.
    std::string makeFolder();
    // The user's settings as the plug-in reads them, with the choice's
    // changes, into the folder, which becomes XDG_CONFIG_HOME.
    void copySettings(const Choice& choice, const HostGpuDetection& detection);

    std::string folder_;  // empty when no setting changes
    int registrySlot_ = -1;
};

}  // namespace lumora
