/*
 * Builds and tears down the process-wide state around a count of owners. Both owner functions
 * change the count under one mutex; the step from 0 to 1 runs initApplication and the step back to
 * 0 runs shutdownApplication, with the options object created before the first and deleted after
 * the second. Start-up goes from resources to stores, paths, processors, GPU, folders, options and
 * last-used folders, because later steps read what earlier ones left. Shutdown begins with the GPU
 * layer and gives up the stores and resources last.
 */
#include "app/ApplicationStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <mutex>

#include "app/ApplicationPaths.h"
#include "app/CurrentDirs.h"
#include "app/FactoryPresets.h"
#include "app/HelpAndLinks.h"
#include "app/LumoraOptions.h"
#include "app/OpenClGuard.h"
#include "app/ResourceBundles.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GpuStartup.h"
#include "gpu/PerformanceSettings.h"
#include "platform/ProcessorTopology.h"

namespace lumora {

namespace {

const QString kStartCountKey = QStringLiteral("StartCount");
const QString kInitDirKey = QStringLiteral("InitDir");
const QString kInstallIdKey = QStringLiteral("InstallID");

// Held through the whole of start-up and shutdown, not just the change of the count, so a second
// owner waits until the state is complete. The mutex is not recursive: code reached from
// initApplication or shutdownApplication must not call the owner functions.
std::mutex ownerMutex;
int ownerCount = 0;

// A Qt host keeps its own names; ours are given to the stores explicitly.
void setApplicationNames() {
    if (QCoreApplication::instance() != nullptr) return;
    QCoreApplication::setOrganizationName(QLatin1String(kOrganisationName));
    QCoreApplication::setOrganizationDomain(QLatin1String(kOrganisationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
}

void countStartUp(ApplicationPaths* paths) {
    // The fallback 0 makes the first start count as 1.
    paths->startCount = readIntSetting(*userSettings, kStartCountKey, 0) + 1;
    writeIntSetting(*userSettings, kStartCountKey, paths->startCount);
}

void startGpuLayer() {
    installOpenClProbeHooks();
    startupGpu();
    // GPU slots keep their cached memory between uses.
    livePerformanceSettings.trimMemoryOnRelease = 0;
}

// The machine-wide folder wins; the user's own entry is read only when that one is empty.
QString installationFolder() {
    const QString machineDir = readPathSetting(*machineSettings, kInitDirKey, QString());
    return machineDir.isEmpty() ? readPathSetting(*userSettings, kInitDirKey, QString())
                                : machineDir;
}

QString systemFolder(QStandardPaths::StandardLocation location, const QString& fallback) {
    const QString folder = QStandardPaths::writableLocation(location);
    return folder.isEmpty() ? fallback : QDir::fromNativeSeparators(folder);
}

void findFolders(ApplicationPaths* paths) {
    paths->initDir = installationFolder();
    const QString appData = systemFolder(QStandardPaths::GenericDataLocation, QString());
    // Without a data folder the installation folder takes its place, and Recent then lies directly
    // below it with no application folder between.
    const QString dataDir = appData.isEmpty()
                                ? paths->initDir
                                : appData + QLatin1Char('/') + QLatin1String(kApplicationName);
    const QString recent = dataDir + QStringLiteral("/Recent");
    QDir().mkpath(recent);
    // canonicalPath gives an empty string for a folder that does not exist, so mkpath has to run
    // first; if it failed, the plain path is kept.
    const QString canonical = QDir(recent).canonicalPath();
    paths->recentDir = canonical.isEmpty() ? recent : canonical;

    paths->documentsDir = systemFolder(QStandardPaths::DocumentsLocation, paths->initDir);
    paths->defaultProfileDir = paths->documentsDir + QStringLiteral("/Lumora AVX/Profiles");
    paths->defaultPresetDir = paths->documentsDir + QStringLiteral("/Lumora AVX/Presets");
}

// The first start after an installation copies the factory presets once.
void firstRunAfterInstallation(const ApplicationPaths& paths, const LumoraOptions& options) {
    const int machineId = readIntSetting(*machineSettings, kInstallIdKey, -1);
    const int userId = readIntSetting(*userSettings, kInstallIdKey, -1);
    // Equal numbers mean this user's copy is done. With both keys absent each side is -1, which
    // also counts as equal, so nothing is copied.
    if (machineId == userId) return;
    QDir().mkpath(options.profileDir);
    QDir().mkpath(options.presetDir);
    copyFactoryPresets(paths.initDir, options.presetDir);
    // Written last, so a start that breaks off earlier tries the copy again; presets already in
    // place are then kept.
    writeIntSetting(*userSettings, kInstallIdKey, machineId);
}

}  // namespace

void initApplication() {
    registerResourceBundles();
    // C strings are converted from the local 8-bit encoding where they are
    // turned into text, so no process-wide codec needs to be set.
    setApplicationNames();
    createSettingsStores();

    applicationPaths = new ApplicationPaths;
    countStartUp(applicationPaths);
    detectProcessorCores();
    // Must be set before the options load: readThreadCount limits the stored thread count by this
    // field, which starts at 1.
    applicationPaths->processorCount =
        clampedProcessorCount(queryProcessorCounts().logicalProcessors);
    startGpuLayer();
    // The options and CurrentDirs take their default folders from these paths, so they are filled
    // before either loads.
    findFolders(applicationPaths);

    if (lumoraOptions != nullptr) {
        lumoraOptions->load(*userSettings);
        firstRunAfterInstallation(*applicationPaths, *lumoraOptions);
    }
    currentDirs = new CurrentDirs;
    currentDirs->load(*userSettings);
    checkHelpFile();
    if (lumoraOptions != nullptr) lumoraOptions->apply();
}

// Nothing is written here: every choice was written when the user made it,
// and a value merely read is never written back over another process's.
void shutdownApplication() {
    shutdownGpu();
    forgetInstalledDocuments();
    delete currentDirs;
    currentDirs = nullptr;
    delete applicationPaths;
    applicationPaths = nullptr;
    deleteSettingsStores();
    unregisterResourceBundles();
}

void addApplicationOwner() {
    std::lock_guard<std::mutex> lock(ownerMutex);
    // The test sees the count before this owner was added, so only the step from 0 to 1 goes on.
    if (ownerCount++ > 0) return;
    lumoraOptions = new LumoraOptions;
    initApplication();
}

void removeApplicationOwner() {
    std::lock_guard<std::mutex> lock(ownerMutex);
    // A surplus call at 0 changes nothing. With two owners the first removal leaves 1 and returns;
    // the second reaches 0 and shuts down.
    if (ownerCount == 0 || --ownerCount > 0) return;
    shutdownApplication();
    delete lumoraOptions;
    lumoraOptions = nullptr;
}

int applicationOwnerCount() {
    std::lock_guard<std::mutex> lock(ownerMutex);
    return ownerCount;
}

}  // namespace lumora
