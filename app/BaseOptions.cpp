/*
 * Moves the user's preferences between the settings store, the option fields and the live state.
 * loadValues fills the fields and bounds the thread count, storedValues turns fields back into key
 * and value pairs, and apply sets cpuThreadCount, hands the GPU settings to the device manager and
 * restyles the interface. The GPU keys take part only while livePerformanceSettings.gpuEnabled is
 * set, so that flag must be settled before a load. A missing applicationPaths counts as one
 * processor and gives empty default folders.
 */
#include "app/BaseOptions.h"

#include <QSettings>
#include <algorithm>
#include <climits>

#include "app/ApplicationPaths.h"
#include "app/SettingsHelpers.h"
#include "engine/foundation/Malloc.h"
#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuSettingsText.h"
#include "ui/viewer/ApplicationStylist.h"

namespace lumora {

namespace {

constexpr int kDefaultMemoryPercent = 100;
constexpr int64_t kBytesPerMegabyte = 1048576;
constexpr float kReducedBrightnessFactor = 0.2f;

// Works at once instead of waiting for apply: the limit goes straight to the live setting while
// loading and has no field in the options.
void loadPinnedLimit(QSettings& store, const QString& key, int apiIndex) {
    if (const auto bytes = readPinnedMemoryLimit(store, key))
        setPinnedMemoryLimit(apiIndex, *bytes);
}

// Starts from a copy of the live settings and lays the stored text and gpuOnly over it, so
// whatever these two do not set keeps its live value.
void loadGpuSettings(QSettings& store, PerformanceSettings* performance) {
    *performance = livePerformanceSettings;
    const std::string text =
        readStringSetting(store, QStringLiteral("GPUDevices"), QString()).toStdString();
    int32_t percents[PerformanceSettings::kMaxDevices];
    // Filled before the call, so a slot the parser leaves alone holds 100 and not an undefined
    // value.
    std::fill(std::begin(percents), std::end(percents), kDefaultMemoryPercent);
    settingsFromString(text, performance, percents);
    performance->gpuOnly = readBoolSetting(store, QStringLiteral("UseOnlyGPU"), false) ? 1 : 0;
    loadPinnedLimit(store, QStringLiteral("MallocMaxTotalPinnedCUDAMB"), 0);
    loadPinnedLimit(store, QStringLiteral("MallocMaxTotalPinnedOCLMB"), 1);
}

int64_t usableProcessors() {
    return applicationPaths != nullptr ? applicationPaths->processorCount : 1;
}

// More threads than processors run as many threads as processors, so the
// value held is the one in use and every place shows the same count; a
// count below one is damaged and gives the default.
int64_t readThreadCount(QSettings& store) {
    const int64_t processors = usableProcessors();
    // With 4 cores and 8 processors the fallback is 4. std::clamp needs an upper bound of at least
    // 1, which the start-up clamp and the 1 for missing paths both give.
    const int64_t fallback = std::clamp<int64_t>(processorCoreCount, 1, processors);
    // The upper limit passed is INT_MAX, not the processor count, so that a large count reaches
    // the min below: a stored 64 on 8 processors becomes 8, while a stored 0 gives the fallback.
    const int stored =
        readIntSetting(store, QStringLiteral("NumThreads"), int(fallback), 1, INT_MAX);
    return std::min<int64_t>(stored, processors);
}

QString defaultDir(QString ApplicationPaths::*field) {
    return applicationPaths != nullptr ? applicationPaths->*field : QString();
}

}  // namespace

std::optional<int64_t> readPinnedMemoryLimit(QSettings& store, const QString& key) {
    bool found = false;
    const int megabytes = readIntSetting(store, key, 0, &found);
    if (!found) return std::nullopt;
    // The 64-bit factor makes the product 64-bit: 4096 megabytes give 4294967296 bytes, too many
    // for an int.
    return megabytes == -1 ? INT64_MAX : megabytes * kBytesPerMegabyte;
}

SettingsValues BaseOptions::storedValues() const {
    SettingsValues values = {
        {QStringLiteral("AutoZoomToFit"), storedFlag(autoZoomToFit)},
        {QStringLiteral("ShowToolHints"), storedFlag(showToolHints)},
        {QStringLiteral("ColorTheme"), int(colorTheme)},
        {QStringLiteral("NavigatorPosition"), int(navigatorPosition)},
        {QStringLiteral("StoreNModelImage"), storedFlag(storeNModelImage)},
        {QStringLiteral("ShowProfilingWarnings"), storedFlag(showProfilingWarnings)},
        {QStringLiteral("NumThreads"), int(numThreads)},
        {QStringLiteral("ProfileDir"), storedPath(profileDir)},
        {QStringLiteral("PresetDir"), storedPath(presetDir)},
    };
    // While the GPU is off, loadValues leaves performance unread, so its content must not be
    // offered for storing in place of the user's GPU choices.
    if (livePerformanceSettings.gpuEnabled) {
        std::string text;
        settingsToString(&text, performance);
        values.insert(QStringLiteral("GPUDevices"), QString::fromStdString(text));
        values.insert(QStringLiteral("UseOnlyGPU"), storedFlag(performance.gpuOnly));
    }
    return values;
}

void BaseOptions::loadValues(QSettings& store) {
    autoZoomToFit = readBoolSetting(store, QStringLiteral("AutoZoomToFit"), false);
    showToolHints = readBoolSetting(store, QStringLiteral("ShowToolHints"), true);
    // The last three arguments are the fallback, the lowest and the highest accepted value.
    colorTheme = readIntSetting(store, QStringLiteral("ColorTheme"), 0, 0, 1);
    navigatorPosition = readIntSetting(store, QStringLiteral("NavigatorPosition"), 0, 0, 1);

    // This field and the three output fields below have no key; a load puts them back to their
    // fixed values, whatever was set in between.
    defaultColorModel = 1;
    storeNModelImage = readBoolSetting(store, QStringLiteral("StoreNModelImage"), true);
    showProfilingWarnings = readBoolSetting(store, QStringLiteral("ShowProfilingWarnings"), true);
    outputFileNameSuffix.clear();
    outputDepthMode = 0;
    outputFileType = 2;

    numThreads = readThreadCount(store);
    if (livePerformanceSettings.gpuEnabled) loadGpuSettings(store, &performance);

    profileDir = readPathSetting(store, QStringLiteral("ProfileDir"),
                                 defaultDir(&ApplicationPaths::defaultProfileDir));
    presetDir = readPathSetting(store, QStringLiteral("PresetDir"),
                                defaultDir(&ApplicationPaths::defaultPresetDir));
}

void BaseOptions::apply() {
    const int64_t processors = usableProcessors();
    // Bounded again because numThreads can be edited after loading: on 8 processors 12 gives 8,
    // and 0 gives 1.
    cpuThreadCount = std::max<int64_t>(1, std::min(numThreads, processors));
    if (gpuDeviceManager != nullptr) {
        gpuDeviceManager->applySettings(performance, true);
        // With only GPUs to use, the engine limits the threads to the GPU
        // slots itself.
        if (performance.gpuOnly && performance.enabledDeviceCount != 0) {
            cpuThreadCount = processors;
        }
    }
    applyTheme();
}

void BaseOptions::applyTheme() {
    ApplicationStylist* stylist = ApplicationStylist::instance();
    // Without a stylist the choice stays in colorTheme, and a later call can still apply it.
    if (stylist == nullptr) return;
    if (colorTheme == 1) {
        stylist->applyReducedBrightnessTheme(kReducedBrightnessFactor);
    } else {
        stylist->applyNormalTheme();
    }
}

}  // namespace lumora
