#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "app/StoredSettingsGroup.h"
#include "gpu/PerformanceSettings.h"

class QSettings;

namespace lumora {

// The user's preferences: loaded from the user settings store at start-up
// and read afresh before a window or page shows them, edited by the
// preferences dialog and the window's navigator corner, applied to the live
// state (worker-thread count, GPU configuration, colour theme). Each choice
// is written, alone, when the user confirms it.
class BaseOptions : public StoredSettingsGroup {
public:
    SettingsValues storedValues() const override;
    // Makes the options live: worker threads, GPU settings and theme.
    virtual void apply();
    // Only the colour-theme step of apply.
    void applyTheme();

    int64_t numThreads = 1;
    // Fixed values, never stored: set by load.
    int32_t defaultColorModel = 1;
    int32_t outputDepthMode = 0;  // 0 8-bit, 1 16-bit, 2 as the input, 3 float
    QString outputFileNameSuffix;
    int32_t outputFileType = 2;
    uint8_t storeNModelImage = 1;
    uint8_t showProfilingWarnings = 1;
    QString profileDir;
    QString presetDir;
    uint8_t autoZoomToFit = 0;
    uint8_t showToolHints = 1;
    PerformanceSettings performance;
    int32_t colorTheme = 0;  // 0 normal, 1 reduced brightness
    int32_t navigatorPosition = 0;
    // Compared and copied by the task's output image; never stored.
    int32_t outputSaveValue1 = 0;
    int32_t outputSaveValue2 = 0;

protected:
    void loadValues(QSettings& store) override;
};

// A page-locked memory limit stored in megabytes ("MallocMaxTotalPinned...")
// in bytes: -1 means no limit (the largest value); nothing when the key is
// absent or holds no integer, so that the limit stays as it is.
std::optional<int64_t> readPinnedMemoryLimit(QSettings& store, const QString& key);

}  // namespace lumora
