#include "host/tools/HostRunSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "gpu/GpuDetectionLog.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/GpuStartup.h"
#include "gpu/PerformanceSettings.h"
#include "gpu/opencl/OpenClDetectionBuilds.h"
#include "host/tools/HostCommandLine.h"

namespace lumora {

std::string unknownGpuDeviceMessage(int32_t device, const std::vector<std::string>& names) {
    std::string message = "--gpu " + std::to_string(device) + ": ";
    if (names.empty()) {
        message += "no usable GPU device was found on this machine";
    } else {
        message += "no such GPU device; the usable ones are:";
        for (size_t i = 0; i < names.size(); ++i)
            message += "\n  " + std::to_string(i) + ": " + names[i];
    }
    return message + "\n(lumora-host registration prints the GPU detection log)";
}

bool detectHostGpuDevices(const std::vector<int32_t>& devices, HostGpuDetection* detection,
                          std::string* error, bool buildPrograms) {
    const PerformanceSettings saved = livePerformanceSettings;
    const bool savedBuilds = openClDetectionBuildsPrograms();
    livePerformanceSettings.gpuEnabled = 1;
    setOpenClDetectionBuildsPrograms(buildPrograms);
    startupGpu();
    detection->log = gpuDetectionLog;
    detection->displayNames = detectedDeviceDisplayNames();
    PerformanceSettings chosen = livePerformanceSettings;
    bool known = true;
    for (int d = 0; d < PerformanceSettings::kMaxDevices; ++d) chosen.deviceEnabled[d] = 0;
    for (int32_t device : devices) {
        if (device < 0 || device >= int32_t(chosen.deviceCount)) {
            *error = unknownGpuDeviceMessage(device, detection->displayNames);
            known = false;
            break;
        }
        chosen.deviceEnabled[device] = 1;
    }
    if (known) settingsToString(&detection->devicesText, chosen);
    shutdownGpu();
    setOpenClDetectionBuildsPrograms(savedBuilds);
    livePerformanceSettings = saved;
    return known;
}

namespace {

// The private settings live for one run, and the library writes them back
// as it shuts down, flushing them to disk: in a folder in memory, where
// there is one, that costs nothing.
QString privateFolderTemplate() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    for (const QString& folder : {QString::fromLocal8Bit(runtime), QStringLiteral("/dev/shm")}) {
        const QFileInfo info(folder);
        if (!folder.isEmpty() && info.isDir() && info.isWritable())
            return folder + QStringLiteral("/lumora-host-XXXXXX");
    }
    return QDir::tempPath() + QStringLiteral("/lumora-host-XXXXXX");
}

}  // namespace

PrivateRunSettings::PrivateRunSettings(const Choice& choice) : directory_(privateFolderTemplate()) {
    if (choice.threads <= 0 && choice.devices.empty()) return;
    HostGpuDetection detection;
    std::string error;
    if (!choice.devices.empty() && !detectHostGpuDevices(choice.devices, &detection, &error)) {
        fail(error);
    }
    const QByteArray configured = qgetenv("XDG_CONFIG_HOME");
    const QString home = !configured.isEmpty() ? QString::fromLocal8Bit(configured)
                                               : QDir::homePath() + QStringLiteral("/.config");
    const QString file = QStringLiteral("/Korvane/Lumora AVX 64.conf");
    if (!directory_.isValid()) fail("cannot make a folder for the private settings");
    QDir().mkpath(directory_.path() + QStringLiteral("/Korvane"));
    if (QFile::exists(home + file)) QFile::copy(home + file, directory_.path() + file);
    {
        QSettings settings(directory_.path() + file, QSettings::IniFormat);
        if (choice.threads > 0) settings.setValue(QStringLiteral("NumThreads"), choice.threads);
        if (!choice.devices.empty()) {
            settings.setValue(QStringLiteral("GPUDevices"),
                              QString::fromStdString(detection.devicesText));
            settings.setValue(QStringLiteral("UseOnlyGPU"), choice.gpuOnly);
        }
        settings.sync();
        if (settings.status() != QSettings::NoError) fail("cannot write the private settings");
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(directory_.path()));
}

}  // namespace lumora
