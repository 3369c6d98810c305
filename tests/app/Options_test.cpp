/*
 * Checks how options are loaded from the settings store, saved back and applied to the running
 * program. Loading replaces absent or unusable values with defaults, storedValues and
 * writeSettingValues put the fields back under their keys, and apply passes the thread count and
 * GPU settings on. The fixture provides a temporary store and fixed application paths, and it
 * restores the global performance settings, thread count and core count after each test, because
 * the tests change them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "app/ApplicationPaths.h"
#include "app/LumoraOptions.h"
#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuSettingsText.h"
#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

// The loaded fields by name, so that a case names only the fields it changes.
using Fields = std::map<std::string, std::string>;

// Turns the fields into text so that one map comparison covers them all and a failure shows the
// names that differ. The output options are left out, and of the performance settings only gpuOnly
// is included, so the device list needs its own check.
Fields fieldsOf(const LumoraOptions& o) {
    const auto number = [](int64_t value) { return std::to_string(value); };
    return {{"autoZoomToFit", number(o.autoZoomToFit)},
            {"showToolHints", number(o.showToolHints)},
            {"colorTheme", number(o.colorTheme)},
            {"navigatorPosition", number(o.navigatorPosition)},
            {"storeNModelImage", number(o.storeNModelImage)},
            {"showProfilingWarnings", number(o.showProfilingWarnings)},
            {"numThreads", number(o.numThreads)},
            {"gpuOnly", number(o.performance.gpuOnly)},
            {"profileDir", o.profileDir.toStdString()},
            {"presetDir", o.presetDir.toStdString()},
            {"fitWindowToFrame", number(o.fitWindowToFrame)}};
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The upper limit for threads. The default comes from processorCoreCount instead, which
        // tests set to another number to tell the two apart.
        paths.processorCount = 12;
        paths.defaultProfileDir = "/docs/Lumora AVX/Profiles";
        paths.defaultPresetDir = "/docs/Lumora AVX/Presets";
        applicationPaths = &paths;
        savedLive = livePerformanceSettings;
        savedThreads = cpuThreadCount;
        savedCores = processorCoreCount;
    }
    void TearDown() override {
        applicationPaths = nullptr;
        livePerformanceSettings = savedLive;
        cpuThreadCount = savedThreads;
        processorCoreCount = savedCores;
        // Detected names are global too; an empty list keeps one test's cards out of the next.
        setDetectedDeviceNames({});
    }

    testing::TemporarySettings temp{"OptionsTest"};
    // Declared after temp, so it is destroyed first, while the temporary settings it came from
    // still exist.
    std::unique_ptr<QSettings> store = temp.userStore();
    ApplicationPaths paths;
    PerformanceSettings savedLive;
    int64_t savedThreads = 1;
    int64_t savedCores = 1;
};

TEST_F(OptionsTest, EmptyStoreGivesEveryDefault) {
    processorCoreCount = 6;
    LumoraOptions o;
    // Values that differ from the defaults, to show that load overwrites a field even when its key
    // is absent.
    o.numThreads = 99;
    o.outputFileNameSuffix = "x";
    o.outputDepthMode = 3;
    o.load(*store);
    EXPECT_EQ(o.numThreads, 6);
    EXPECT_EQ(o.defaultColorModel, 1);
    EXPECT_EQ(o.outputDepthMode, 0);
    EXPECT_EQ(o.outputFileNameSuffix, "");
    EXPECT_EQ(o.outputFileType, 2);
    EXPECT_EQ(o.storeNModelImage, 1);
    EXPECT_EQ(o.showProfilingWarnings, 1);
    EXPECT_EQ(o.profileDir, "/docs/Lumora AVX/Profiles");
    EXPECT_EQ(o.presetDir, "/docs/Lumora AVX/Presets");
    EXPECT_EQ(o.autoZoomToFit, 0);
    EXPECT_EQ(o.showToolHints, 1);
    EXPECT_EQ(o.colorTheme, 0);
    EXPECT_EQ(o.navigatorPosition, 0);
    EXPECT_EQ(o.fitWindowToFrame, 1);
    // Without GPU keys the performance settings are those currently live.
    EXPECT_EQ(o.performance, livePerformanceSettings);
}

TEST_F(OptionsTest, StoredValuesLoadWithTheirRules) {
    // No such theme, so 0 is expected below.
    store->setValue("ColorTheme", 7);
    store->setValue("AutoZoomToFit", 1);
    // Stored as 1 but expected to load as 0, because AutoZoomToFit is on and takes precedence.
    store->setValue("FitWindowToFrame", 1);
    store->setValue("ShowToolHints", 0);
    store->setValue("StoreNModelImage", 2);  // not a Boolean: default
    store->setValue("NavigatorPosition", 1);
    store->setValue("NumThreads", 5);
    store->setValue("ProfileDir", "/p");
    store->setValue("PresetDir", "/q/");
    LumoraOptions o;
    o.load(*store);
    EXPECT_EQ(o.colorTheme, 0);
    EXPECT_EQ(o.autoZoomToFit, 1);
    EXPECT_EQ(o.fitWindowToFrame, 0);
    EXPECT_EQ(o.showToolHints, 0);
    EXPECT_EQ(o.storeNModelImage, 1);
    EXPECT_EQ(o.navigatorPosition, 1);
    EXPECT_EQ(o.numThreads, 5);
    EXPECT_EQ(o.profileDir, "/p");
    EXPECT_EQ(o.presetDir, "/q/");

    // The same object is loaded again. Auto zoom is now off, so the 0 expected for
    // fitWindowToFrame, whose default is 1, must come from the stored value.
    store->setValue("ColorTheme", 1);
    store->setValue("AutoZoomToFit", 0);
    store->setValue("FitWindowToFrame", 0);
    o.load(*store);
    EXPECT_EQ(o.colorTheme, 1);
    EXPECT_EQ(o.fitWindowToFrame, 0);
}

TEST_F(OptionsTest, SaveWritesEveryKeyAndLoadRestoresIt) {
    livePerformanceSettings.deviceCount = 2;
    // Two cards of the same name, so that saving has to number them to keep their entries apart.
    setDetectedDeviceNames({"Card", "Card"});
    LumoraOptions o;
    o.numThreads = 3;
    o.colorTheme = 1;
    o.navigatorPosition = 1;
    o.autoZoomToFit = 0;
    o.showToolHints = 0;
    o.storeNModelImage = 0;
    o.showProfilingWarnings = 0;
    o.fitWindowToFrame = 0;
    o.profileDir = "/my/profiles";
    o.presetDir = "/my/presets";
    o.performance = livePerformanceSettings;
    o.performance.deviceEnabled[1] = 1;
    o.performance.memoryPercent[1] = 60;
    // Has to agree with the deviceEnabled flags, because the performance settings are compared as
    // a whole after loading.
    o.performance.enabledDeviceCount = 1;
    o.performance.gpuOnly = 1;
    writeSettingValues(*store, o.storedValues());
    // Pushes pending values to the settings file before a second store is opened on it.
    store->sync();

    const QStringList keys = {"AutoZoomToFit",     "ShowToolHints",    "ColorTheme",
                              "NavigatorPosition", "StoreNModelImage", "ShowProfilingWarnings",
                              "NumThreads",        "GPUDevices",       "UseOnlyGPU",
                              "ProfileDir",        "PresetDir",        "FitWindowToFrame"};
    auto reread = temp.userStore();
    for (const QString& key : keys) EXPECT_TRUE(reread->contains(key)) << key.toStdString();
    // With every listed key present, an equal count proves that nothing else was written.
    EXPECT_EQ(reread->allKeys().size(), keys.size());
    // An entry holds the name, the enabled flag and the memory percentage: card 1 is off at 100,
    // and card 2, index 1 above, is on at 60.
    EXPECT_EQ(reread->value("GPUDevices").toString(), "Card #1=0,100;Card #2=1,60");
    EXPECT_EQ(reread->value("UseOnlyGPU").toString(), "1");

    LumoraOptions loaded;
    loaded.load(*reread);
    EXPECT_EQ(loaded.numThreads, 3);
    EXPECT_EQ(loaded.colorTheme, 1);
    EXPECT_EQ(loaded.navigatorPosition, 1);
    EXPECT_EQ(loaded.showToolHints, 0);
    EXPECT_EQ(loaded.storeNModelImage, 0);
    EXPECT_EQ(loaded.showProfilingWarnings, 0);
    EXPECT_EQ(loaded.fitWindowToFrame, 0);
    EXPECT_EQ(loaded.profileDir, "/my/profiles");
    EXPECT_EQ(loaded.presetDir, "/my/presets");
    EXPECT_EQ(loaded.performance, o.performance);
}

// One key at a time, so that a value read or written under another option's
// key shows up as a change in the wrong field.
TEST_F(OptionsTest, EachKeyLoadsIntoItsOwnFieldAndSavesBackUnderIt) {
    // An empty changed list means that the stored text must load as if the key were absent.
    struct Case {
        const char* key;
        const char* stored;
        Fields changed;  // from the defaults
    };
    // The first row changes two fields, since AutoZoomToFit also turns fitWindowToFrame off.
    // GPUDevices has no row, because fieldsOf does not cover the devices.
    const Case cases[] = {
        {"AutoZoomToFit", "1", {{"autoZoomToFit", "1"}, {"fitWindowToFrame", "0"}}},
        {"ShowToolHints", "0", {{"showToolHints", "0"}}},
        {"ColorTheme", "1", {{"colorTheme", "1"}}},
        {"NavigatorPosition", "1", {{"navigatorPosition", "1"}}},
        {"StoreNModelImage", "0", {{"storeNModelImage", "0"}}},
        {"ShowProfilingWarnings", "0", {{"showProfilingWarnings", "0"}}},
        {"NumThreads", "5", {{"numThreads", "5"}}},
        {"UseOnlyGPU", "1", {{"gpuOnly", "1"}}},
        {"ProfileDir", "/p", {{"profileDir", "/p"}}},
        {"PresetDir", "/q", {{"presetDir", "/q"}}},
        {"FitWindowToFrame", "0", {{"fitWindowToFrame", "0"}}},
        // Booleans other than 0 and 1 read as their defaults.
        {"AutoZoomToFit", "2", {}},
        {"ShowToolHints", "2", {}},
        {"StoreNModelImage", "-1", {}},
        {"ShowProfilingWarnings", "2", {}},
        {"UseOnlyGPU", "-1", {}},
        {"FitWindowToFrame", "2", {}},
        // Only the two themes and the two corners.
        {"ColorTheme", "2", {}},
        {"ColorTheme", "-1", {}},
        {"NavigatorPosition", "2", {}},
        {"NavigatorPosition", "-1", {}},
        // Present but no number: the default.
        {"ShowToolHints", "yes", {}},
        {"FitWindowToFrame", "true", {}},
        {"NumThreads", "many", {}},
        // Threads: below one is the default, above the processors as many
        // as there are (12 here).
        {"NumThreads", "0", {}},
        {"NumThreads", "-5", {}},
        {"NumThreads", "64", {{"numThreads", "12"}}},
        {"NavigatorPosition", "left", {}},
        {"ColorTheme", "dark", {}},
    };
    // Six cores against twelve processors: a stored 0 must give 6 and a stored 64 must give 12, so
    // the default and the limit cannot be confused.
    processorCoreCount = 6;
    LumoraOptions defaults;
    defaults.load(*store);
    ASSERT_EQ(defaults.numThreads, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // Leaves one key in the store, so every difference from the defaults comes from it.
        store->clear();
        store->setValue(c.key, c.stored);
        Fields expected = fieldsOf(defaults);
        for (const auto& [field, value] : c.changed) expected[field] = value;
        LumoraOptions o;
        o.load(*store);
        EXPECT_EQ(fieldsOf(o), expected);

        // The second half saves what was loaded and loads it again. Clearing first keeps the
        // original entry from hiding a key that was not written. For NumThreads, 64 loads as 12,
        // is saved as 12 and stays 12.
        store->clear();
        writeSettingValues(*store, o.storedValues());
        LumoraOptions reloaded;
        reloaded.load(*store);
        EXPECT_EQ(fieldsOf(reloaded), expected);
    }
}

TEST_F(OptionsTest, SaveStoresAnySetFlagAsOne) {
    LumoraOptions o;
    // Any nonzero flag counts as set, but load accepts just 0 and 1. If 2 were written as it is,
    // autoZoomToFit would come back as its default 0.
    o.autoZoomToFit = o.showToolHints = o.storeNModelImage = o.showProfilingWarnings = 2;
    o.fitWindowToFrame = o.performance.gpuOnly = 2;
    writeSettingValues(*store, o.storedValues());
    for (const char* key : {"AutoZoomToFit", "ShowToolHints", "StoreNModelImage",
                            "ShowProfilingWarnings", "FitWindowToFrame", "UseOnlyGPU"}) {
        EXPECT_EQ(store->value(key).toString(), "1") << key;
    }
}

TEST_F(OptionsTest, GpuKeysAreLeftAloneWhileTheGpuLayerIsDisabled) {
    // With the GPU layer off, saving must leave both GPU keys out, so choices stored earlier are
    // not overwritten.
    livePerformanceSettings.gpuEnabled = 0;
    LumoraOptions o;
    o.performance.gpuOnly = 1;
    writeSettingValues(*store, o.storedValues());
    EXPECT_FALSE(store->contains("GPUDevices"));
    EXPECT_FALSE(store->contains("UseOnlyGPU"));

    // The opposite of the field's value, so reading the key would show as a change.
    store->setValue("UseOnlyGPU", 0);
    o.load(*store);
    EXPECT_EQ(o.performance.gpuOnly, 1);  // not read either
}

TEST_F(OptionsTest, PinnedLimitsAreMegabytesWithMinusOneForNone) {
    store->setValue("MallocMaxTotalPinnedCUDAMB", -1);
    store->setValue("MallocMaxTotalPinnedOCLMB", 256);
    store->setValue("Garbage", "lots");
    // -1 stands for no limit and becomes the largest 64-bit value. 256 is multiplied by 1048576
    // and gives 268435456 bytes.
    EXPECT_EQ(readPinnedMemoryLimit(*store, "MallocMaxTotalPinnedCUDAMB"), INT64_MAX);
    EXPECT_EQ(readPinnedMemoryLimit(*store, "MallocMaxTotalPinnedOCLMB"), 268435456);
    // 4096 times 1048576 is 4294967296, one more than 32 unsigned bits hold, so the product has to
    // be formed in 64 bits.
    store->setValue("Large", 4096);  // beyond 32 bits in bytes
    EXPECT_EQ(readPinnedMemoryLimit(*store, "Large"), int64_t(4096) * 1048576);
    // An absent or unreadable limit gives no value at all, which a caller can tell apart from the
    // unlimited case.
    EXPECT_EQ(readPinnedMemoryLimit(*store, "Absent"), std::nullopt);
    EXPECT_EQ(readPinnedMemoryLimit(*store, "Garbage"), std::nullopt);
}

TEST_F(OptionsTest, ApplyLimitsThreadsToTheProcessors) {
    struct Case {
        int64_t wanted;
        int64_t live;
    };
    // 64 is cut to the 12 processors, 5 passes unchanged, and 0 and -3 become 1. Loading differs
    // here: it replaces values below one with the default.
    for (const Case c : {Case{64, 12}, Case{0, 1}, Case{-3, 1}, Case{5, 5}}) {
        LumoraOptions o;
        o.numThreads = c.wanted;
        o.apply();
        EXPECT_EQ(cpuThreadCount, c.live) << c.wanted;
    }
}

// Records the settings handed to the GPU layer.
class RecordingDeviceManager : public GpuDeviceManager {
public:
    // These overrides return fixed, empty answers to satisfy the interface; applySettings alone
    // keeps anything.
    bool acquireSlot(GrowingMemoryStack**, int32_t*, int64_t, bool) override { return false; }
    void releaseSlot(bool) override {}
    int64_t getCurrentDevice() override { return -1; }
    int32_t getCurrentApiKind() override { return 0; }
    GPUApi* getCurrentApi() override { return nullptr; }
    uint64_t getMemoryBudget() override { return 0; }
    const DeviceKernelLimits* getCurrentDeviceLimits() override { return nullptr; }
    bool applySettings(const PerformanceSettings& settings, bool) override {
        // A copy, so later changes to the options do not alter what was recorded.
        applied = settings;
        ++calls;
        return true;
    }
    void releaseAllContexts(bool) override {}

    PerformanceSettings applied;
    int calls = 0;
};

TEST_F(OptionsTest, ApplyHandsTheGpuSettingsOnAndUsesAllProcessorsForGpuOnly) {
    RecordingDeviceManager manager;
    // The global points at a local object, so it is cleared again before the test returns.
    gpuDeviceManager = &manager;
    LumoraOptions o;
    o.numThreads = 2;
    o.performance.deviceCount = 1;
    o.performance.deviceEnabled[0] = 1;
    o.performance.enabledDeviceCount = 1;
    o.apply();
    EXPECT_EQ(manager.calls, 1);
    EXPECT_EQ(manager.applied, o.performance);
    EXPECT_EQ(cpuThreadCount, 2);

    // With gpuOnly set and one device enabled, numThreads is passed over and all 12 processors are
    // used.
    o.performance.gpuOnly = 1;
    o.apply();
    EXPECT_EQ(cpuThreadCount, 12);
    // gpuOnly without an enabled device has no effect on threads, so the count returns to the
    // chosen 2.
    o.performance.enabledDeviceCount = 0;
    o.apply();
    EXPECT_EQ(cpuThreadCount, 2);
    gpuDeviceManager = nullptr;
}

}  // namespace
}  // namespace lumora
