/*
 * Checks how the GPU settings of each device are written as text and read back. A device becomes
 * an entry of the form name=enabled,percent, entries are joined by semicolons, and a backslash
 * escapes the special characters in names. Reading matches entries by display name and not by
 * position, which is why equal boards are numbered first. A device without a well-formed entry
 * comes back disabled with the caller's default percentage. The forms without a name list take the
 * names from shared state, which the last test sets and clears again.
 */
#include "gpu/GpuSettingsText.h"

#include <gtest/gtest.h>

#include "gpu/PerformanceSettings.h"

namespace lumora {
namespace {

using Names = std::vector<std::string>;

PerformanceSettings twoDevices() {
    PerformanceSettings s;
    s.deviceCount = 2;
    return s;
}

const int32_t kDefaults[PerformanceSettings::kMaxDevices] = {
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};

TEST(GpuSettingsText, EqualBoardsAreNumberedAndOthersKeepTheirName) {
    EXPECT_EQ(makeDeviceDisplayNames({"Board", "Other", "Board"}),
              Names({"Board #1", "Other", "Board #2"}));
    EXPECT_EQ(escapeDeviceName("a;b=c\\d"), "a\\;b\\=c\\\\d");
}

TEST(GpuSettingsText, WritesOneEntryPerDevice) {
    PerformanceSettings s = twoDevices();
    s.deviceEnabled[0] = 1;
    s.memoryPercent[0] = 80;
    // The old content must be replaced, not appended to.
    std::string text = "stale";
    settingsToString(&text, s, {"Gpu;A", "Gpu=B"});
    EXPECT_EQ(text, "Gpu\\;A=1,80;Gpu\\=B=0,100");

    s.deviceCount = 0;
    settingsToString(&text, s, {});
    EXPECT_EQ(text, "");
}

TEST(GpuSettingsText, RoundTripMatchesDevicesByNameWhateverTheOrder) {
    // The third name holds all the characters that need escaping, so the round trip covers them as
    // well.
    const Names names = makeDeviceDisplayNames({"Board", "Board", "X;=\\"});
    PerformanceSettings written;
    written.deviceCount = 3;
    written.deviceEnabled[0] = 1;
    written.memoryPercent[0] = 50;
    written.deviceEnabled[2] = 1;
    written.memoryPercent[2] = 5;
    written.enabledDeviceCount = 2;
    std::string text;
    settingsToString(&text, written, names);

    PerformanceSettings read;
    read.deviceCount = 3;
    settingsFromString(text, &read, kDefaults, names);
    EXPECT_EQ(read, written);  // includes the recount below
    EXPECT_EQ(read.enabledDeviceCount, 2);

    // The same devices found in another order keep their own entries.
    PerformanceSettings swapped;
    swapped.deviceCount = 2;
    // "Board #1" was written as 1,50 and now sits at index 1, so its values land there. The entry
    // of the third device matches no name in this list and is ignored.
    settingsFromString(text, &swapped, kDefaults, {"Board #2", "Board #1"});
    EXPECT_EQ(swapped.deviceEnabled[0], 0);
    EXPECT_EQ(swapped.deviceEnabled[1], 1);
    EXPECT_EQ(swapped.memoryPercent[1], 50u);
}

TEST(GpuSettingsText, MalformedOrMissingEntriesDisableTheDeviceWithItsDefault) {
    struct Case {
        const char* text;
        uint8_t enabled;
        uint64_t percent;
    };
    // A percentage outside 5 to 100 costs only the percentage: the enabled flag is still taken. An
    // entry without a percent part is dropped whole, flag included.
    const Case cases[] = {
        {"", 0, 100},
        {"Gpu=1,3", 1, 100},    // below 5: default percent
        {"Gpu=1,150", 1, 100},  // above 100: default percent
        {"Gpu=1,5", 1, 5},
        {"Gpu=0, +42", 0, 42},          // white space and sign before the digits
        {"Gpu=1,99999999999", 1, 100},  // clamped to 32 bits, out of range
        {"Gpu=1,", 1, 100},
        {"Gpu=1", 0, 100},  // no percent part: malformed
        {"Gpu=", 0, 100},
        {"Other=1,50", 0, 100},
        {"XGpu=1,50", 0, 100},         // only whole names match
        {"X\\;Gpu=1,50", 0, 100},      // an escaped ';' does not start an entry
        {"X\\\\;Gpu=1,50", 1, 50},     // an escaped backslash before a real ';'
        {"Gpu=0,20;Gpu=1,50", 0, 20},  // the first entry of a name counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PerformanceSettings s;
        s.deviceCount = 1;
        // Starting from the opposite flag and from 77 percent, a value no case expects, makes a
        // field that the reader leaves untouched show up as a failure.
        s.deviceEnabled[0] = 1 - c.enabled;
        s.memoryPercent[0] = 77;
        int32_t defaults[PerformanceSettings::kMaxDevices] = {100};
        settingsFromString(c.text, &s, defaults, {"Gpu"});
        EXPECT_EQ(s.deviceEnabled[0], c.enabled);
        EXPECT_EQ(s.memoryPercent[0], c.percent);
        // With a single device the recount equals its flag.
        EXPECT_EQ(s.enabledDeviceCount, c.enabled);
    }
}

TEST(GpuSettingsText, TwoArgumentFormsUseTheDetectedDevices) {
    setDetectedDeviceNames({"Card", "Card"});
    PerformanceSettings s = twoDevices();
    s.deviceEnabled[1] = 1;
    s.enabledDeviceCount = 1;
    std::string text;
    settingsToString(&text, s);
    EXPECT_EQ(text, "Card #1=0,100;Card #2=1,100");

    PerformanceSettings read = twoDevices();
    settingsFromString(text, &read, kDefaults);
    EXPECT_EQ(read, s);
    // The names are shared by the whole process, so they must not reach other tests.
    setDetectedDeviceNames({});
}

}  // namespace
}  // namespace lumora
