#include "host/tools/HostRunSettings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/SettingsCommit.h"
#include "app/SettingsFile.h"
#include "app/SettingsStores.h"
#include "app/SettingsValues.h"
#include "engine/foundation/TemporaryFileName.h"
#include "engine/foundation/TemporaryFileRegistry.h"
#include "engine/foundation/TemporaryPlaces.h"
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

// The places where a run may make its folder, in the order asked, each
// judged by the one rule for such folders: the runtime folder, the shared
// memory folder, the temporary folder. The private settings live for one
// run, and the library writes them back as it shuts down, flushing them to
// disk: in a folder in memory, where there is one, that costs nothing.
std::vector<TemporaryPlace> runFolderPlaces() {
    std::vector<TemporaryPlace> places = {
        runtimePlace(), {"", "/dev/shm", temporaryFolderFault("/dev/shm", FolderSharing::Shared)}};
    for (const TemporaryPlace& place : temporaryPlaces()) places.push_back(place);
    return places;
}

// The first usable place; the tool ends naming every place and why it
// cannot be used when none can.
std::string runFolderPlace() {
    const std::vector<TemporaryPlace> places = runFolderPlaces();
    std::string faults;
    for (const TemporaryPlace& place : places) {
        if (place.usable()) return place.folder;
        faults += "\n  " + place.described();
    }
    fail("no folder for the private settings can be made:" + faults);
}

// The user's settings for the copy, as the plug-in reads them: through
// the same door, and line by line as Qt understands them, so that a line
// Qt cannot read stays unread in the copy as it does for the plug-in. A
// file the door passes over gives nothing, as it gives the plug-in
// nothing, with the door's warning. The user's file is only read.
SettingsValues userSettingValues() {
    // The plug-in's store of the user lies in Qt's user configuration
    // folder (this tool never moves it with QSettings::setPath). It is
    // found without asking QSettings, which keeps the folders it was first
    // told for the whole process: the plug-in, in this process, must find
    // the copy's folder once XDG_CONFIG_HOME names it.
    const QString userFile = settingsStorePathIn(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const std::unique_ptr<QSettings> user = openSettingsFile(userFile);
    SettingsValues values;
    for (const QString& key : user->allKeys()) {
        // No lookup finds a value without a name.
        if (!key.isEmpty()) values.insert(key, user->value(key));
    }
    return values;
}

// What ended runs left in each place, gone before this run adds its own.
void removeFoldersOfEndedRuns() {
    for (const TemporaryPlace& place : runFolderPlaces()) {
        if (place.usable()) removeStaleTemporaryFiles(place.folder);
    }
}

}  // namespace

std::string PrivateRunSettings::makeFolder() {
    const std::string place = runFolderPlace();
    const std::string base = place + "/lumora-host";
    const TemporaryFileMaker maker = thisProcessAsMaker();
    int error = EEXIST;
    for (uint32_t counter = 0; counter < 100 && error == EEXIST; ++counter) {
        const std::string path = temporaryPathFor(base, maker, counter);
        // Registered first: a signal between the two finds it made.
        registrySlot_ = registerTemporaryFolder(path.c_str());
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        error = errno;
        unregisterTemporaryFile(registrySlot_);
        registrySlot_ = -1;
    }
    fail("cannot make a folder for the private settings in " + place + ": " + std::strerror(error));
}

PrivateRunSettings::PrivateRunSettings(const Choice& choice) {
    removeFoldersOfEndedRuns();
    const bool settingsChange = choice.threads > 0 || !choice.devices.empty();
    // A runtime folder Qt would pass over is as good as none.
    const bool runtimeWanted = choice.window && !runtimePlace().usable();
    if (!settingsChange && !runtimeWanted) return;
    HostGpuDetection detection;
    std::string error;
    if (!choice.devices.empty() && !detectHostGpuDevices(choice.devices, &detection, &error)) {
        fail(error);
    }
    folder_ = makeFolder();
    if (runtimeWanted) qputenv("XDG_RUNTIME_DIR", folder_.c_str());
    if (settingsChange) copySettings(choice, detection);
}

void PrivateRunSettings::copySettings(const Choice& choice, const HostGpuDetection& detection) {
    const QString copyFile = settingsStorePathIn(QFile::decodeName(folder_.c_str()));
    const QString copyFolder = QFileInfo(copyFile).absolutePath();
    // The run's folder was just made: only the store's own folder is missing.
    if (::mkdir(QFile::encodeName(copyFolder).constData(), 0700) != 0 && errno != EEXIST) {
        fail("cannot make the folder " + copyFolder.toStdString() +
             " for the private settings: " + std::strerror(errno));
    }
    SettingsValues values = userSettingValues();
    if (choice.threads > 0) values.insert(QStringLiteral("NumThreads"), choice.threads);
    if (!choice.devices.empty()) {
        values.insert(QStringLiteral("GPUDevices"), QString::fromStdString(detection.devicesText));
        values.insert(QStringLiteral("UseOnlyGPU"), choice.gpuOnly);
    }
    {
        // Written as every settings store is (SettingsCommit.h).
        QSettings copy(copyFile, QSettings::NativeFormat);
        writeSettingValues(copy, values);
        const QString reason = settingsWriteProblem(copy);
        if (!reason.isEmpty()) {
            fail("cannot write the private settings " + copyFile.toStdString() + ": " +
                 reason.toStdString());
        }
    }
    qputenv("XDG_CONFIG_HOME", folder_.c_str());
}

PrivateRunSettings::~PrivateRunSettings() {
    if (folder_.empty()) return;
    removeFolderTree(AT_FDCWD, folder_.c_str());
    unregisterTemporaryFile(registrySlot_);
}

}  // namespace lumora
