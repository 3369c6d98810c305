/*
 * Pins down the default GPU settings and what counts as a change to them. The defaults are checked
 * field by field and against the live global settings. Equality is then probed by altering one
 * field at a time, which shows that some fields are ignored and that the per-device tables count
 * only up to deviceCount.
 */
#include "gpu/PerformanceSettings.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// The master switch is on while no device is enabled, so the defaults by themselves select no
// device.
TEST(PerformanceSettingsTest, DefaultsEnableNoDevice) {
    const PerformanceSettings settings;
    EXPECT_EQ(settings.gpuEnabled, 1);
    EXPECT_EQ(settings.deviceCount, 0);
    EXPECT_EQ(settings.cudaDeviceCount, 0);
    EXPECT_EQ(settings.openClDeviceCount, 0);
    for (int d = 0; d < PerformanceSettings::kMaxDevices; ++d) {
        EXPECT_EQ(settings.deviceEnabled[d], 0);
        EXPECT_EQ(settings.memoryPercent[d], 100u);
    }
    EXPECT_EQ(settings.enabledDeviceCount, 0);
    EXPECT_EQ(settings.contextsPerDevice, 1u);
    EXPECT_EQ(settings.trimMemoryOnRelease, 1);
    EXPECT_EQ(settings.gpuOnly, 0);
    // Compares against a process-wide object, so this holds only while nothing run earlier in the
    // process has changed it.
    EXPECT_TRUE(livePerformanceSettings == settings);
}

TEST(PerformanceSettingsTest, EqualityComparesOnlyWhatChangesGpuUse) {
    PerformanceSettings base;
    // With two devices, table entries 0 and 1 take part in the comparison. Entry 2 lies past the
    // count, so the last case below changes it and still expects equality.
    base.deviceCount = 2;

    struct Case {
        const char* name;
        void (*change)(PerformanceSettings&);
        bool equal;
    };
    const Case cases[] = {
        {"gpuEnabled", [](PerformanceSettings& s) { s.gpuEnabled = 0; }, false},
        {"deviceCount", [](PerformanceSettings& s) { s.deviceCount = 3; }, false},
        {"gpuOnly", [](PerformanceSettings& s) { s.gpuOnly = 1; }, false},
        {"enabledDeviceCount", [](PerformanceSettings& s) { s.enabledDeviceCount = 1; }, false},
        {"contextsPerDevice", [](PerformanceSettings& s) { s.contextsPerDevice = 2; }, false},
        {"trimMemoryOnRelease", [](PerformanceSettings& s) { s.trimMemoryOnRelease = 0; }, false},
        {"deviceEnabled of a device", [](PerformanceSettings& s) { s.deviceEnabled[1] = 1; },
         false},
        {"memoryPercent of a device", [](PerformanceSettings& s) { s.memoryPercent[0] = 50; },
         false},
        {"per-interface counts", [](PerformanceSettings& s) { s.cudaDeviceCount = 2; }, true},
        {"native indexes", [](PerformanceSettings& s) { s.nativeDeviceIndex[0] = 3; }, true},
        {"entries past the count", [](PerformanceSettings& s) { s.deviceEnabled[2] = 1; }, true},
    };
    for (const Case& c : cases) {
        PerformanceSettings changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal) << c.name;
        // Checked separately so that the two operators can't drift apart.
        EXPECT_EQ(changed != base, !c.equal) << c.name;
    }
}

// The count can exceed the tables, so the comparison has to stop at the table size and not at
// deviceCount.
TEST(PerformanceSettingsTest, CountAboveTheTableDoesNotReadPastIt) {
    PerformanceSettings a;
    a.deviceCount = 200;
    PerformanceSettings b = a;
    EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace lumora
