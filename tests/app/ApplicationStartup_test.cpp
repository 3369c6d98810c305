#include "app/ApplicationStartup.h"

#include <gtest/gtest.h>

#include "app/ApplicationPaths.h"
#include "app/CurrentDirs.h"
#include "app/FactoryPresets.h"
#include "app/HelpAndLinks.h"
#include "app/LumoraOptions.h"
#include "app/OpenClGuard.h"
#include "app/SettingsStores.h"
#include "engine/foundation/ProcessorDetection.h"
#include "gpu/OpenClProbeHooks.h"
#include "gpu/PerformanceSettings.h"
#include "platform/ProcessorTopology.h"
#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLive = livePerformanceSettings;
        savedThreads = cpuThreadCount;
        savedVendorFolder = openClVendorFolder();
        setOpenClVendorFolder(temp.root() + "/vendors");
        install = temp.root() + "/install";
    }
    void TearDown() override {
        while (applicationOwnerCount() > 0) removeApplicationOwner();
        livePerformanceSettings = savedLive;
        cpuThreadCount = savedThreads;
        setOpenClVendorFolder(savedVendorFolder);
        setProcessorCountsOverride(nullptr);
    }

    void setMachine(const QString& key, const QVariant& value) {
        auto store = temp.machineStore();
        store->setValue(key, value);
    }
    void setUser(const QString& key, const QVariant& value) {
        auto store = temp.userStore();
        store->setValue(key, value);
    }
    QVariant user(const QString& key) const { return temp.userStore()->value(key); }

    void startAndStop() {
        addApplicationOwner();
        removeApplicationOwner();
    }

    testing::TemporarySettings temp{"StartupTest"};
    QString install;
    PerformanceSettings savedLive;
    int64_t savedThreads = 1;
    QString savedVendorFolder;
};

TEST_F(StartupTest, StartCountCountsEveryStartUp) {
    addApplicationOwner();
    EXPECT_EQ(applicationPaths->startCount, 1);
    removeApplicationOwner();
    EXPECT_EQ(user("StartCount").toInt(), 1);
    startAndStop();
    EXPECT_EQ(user("StartCount").toInt(), 2);
}

TEST_F(StartupTest, StateLivesExactlyWhileAnOwnerDoes) {
    EXPECT_EQ(applicationPaths, nullptr);
    addApplicationOwner();
    addApplicationOwner();
    EXPECT_EQ(applicationOwnerCount(), 2);
    ASSERT_NE(applicationPaths, nullptr);
    LumoraOptions* options = lumoraOptions;
    removeApplicationOwner();
    // The second owner still works with the same objects.
    EXPECT_EQ(lumoraOptions, options);
    ASSERT_NE(applicationPaths, nullptr);
    EXPECT_NE(currentDirs, nullptr);
    EXPECT_NE(userSettings, nullptr);
    EXPECT_EQ(applicationPaths->startCount, 1);
    removeApplicationOwner();
    EXPECT_EQ(lumoraOptions, nullptr);
    EXPECT_EQ(applicationPaths, nullptr);
    EXPECT_EQ(currentDirs, nullptr);
    EXPECT_EQ(userSettings, nullptr);
    EXPECT_EQ(machineSettings, nullptr);
    removeApplicationOwner();  // one too many does nothing
    EXPECT_EQ(applicationOwnerCount(), 0);
    EXPECT_EQ(user("StartCount").toInt(), 1);
}

TEST_F(StartupTest, FoldersAndProcessorsAreFound) {
    const ProcessorCounts machine{48, 24};
    setProcessorCountsOverride(&machine);
    setUser("InitDir", "/user/install");
    addApplicationOwner();
    EXPECT_EQ(applicationPaths->processorCount, 32);
    EXPECT_EQ(processorCoreCount, 24);
    EXPECT_EQ(cpuThreadCount, 24);  // NumThreads defaults to the cores
    EXPECT_EQ(applicationPaths->initDir, "/user/install");
    const QString documents = temp.root() + "/home/Documents";
    EXPECT_EQ(applicationPaths->documentsDir, documents);
    EXPECT_EQ(applicationPaths->defaultProfileDir, documents + "/Lumora AVX/Profiles");
    EXPECT_EQ(applicationPaths->defaultPresetDir, documents + "/Lumora AVX/Presets");
    const QString recent = temp.root() + "/home/data/Lumora AVX 64/Recent";
    EXPECT_TRUE(QDir(recent).exists());
    EXPECT_EQ(applicationPaths->recentDir, QDir(recent).canonicalPath());
    EXPECT_EQ(lumoraOptions->presetDir, applicationPaths->defaultPresetDir);
    EXPECT_EQ(currentDirs->imageOpenDir(false), documents);
    EXPECT_EQ(livePerformanceSettings.trimMemoryOnRelease, 0);
    removeApplicationOwner();

    setMachine("InitDir", "/machine/install");
    addApplicationOwner();
    EXPECT_EQ(applicationPaths->initDir, "/machine/install");
}

// Every choice is written when the user confirms it; what the process holds
// at its end was read, or is a change the user never confirmed, and another
// process may have written the store since.
TEST_F(StartupTest, OptionsAreLoadedAndAppliedAndShutdownWritesNothingBack) {
    setUser("NumThreads", 1);
    setUser("ShowToolHints", 0);
    addApplicationOwner();
    EXPECT_EQ(cpuThreadCount, 1);
    EXPECT_EQ(lumoraOptions->showToolHints, 0);
    lumoraOptions->numThreads = 2;
    currentDirs->setPresetOpenDir("/somewhere");
    setUser("ColorTheme", 1);
    removeApplicationOwner();
    EXPECT_EQ(user("NumThreads").toInt(), 1);
    EXPECT_EQ(user("ColorTheme").toInt(), 1);
    EXPECT_FALSE(temp.userStore()->contains("CurPresetSaveDir"));
    EXPECT_FALSE(temp.userStore()->contains("FitWindowToFrame"));
}

TEST_F(StartupTest, FirstRunAfterInstallationCopiesFactoryPresetsOnce) {
    testing::writeFile(install + "/Presets/Clean.lfp", "clean");
    testing::writeFile(install + "/Presets/Film/Grain.LFP", "grain");
    testing::writeFile(install + "/Presets/Film/Old/Old.lfp", "old");
    testing::writeFile(install + "/Presets/notes.txt", "no preset");
    const QString presets = temp.root() + "/user presets";
    const QString profiles = temp.root() + "/user profiles";
    testing::writeFile(presets + "/Clean.lfp", "mine");
    setMachine("InitDir", install);
    setMachine("InstallID", 7);
    setUser("PresetDir", presets + "/");
    setUser("ProfileDir", profiles);

    startAndStop();
    EXPECT_TRUE(QDir(profiles).exists());
    EXPECT_EQ(testing::readFile(presets + "/Clean.lfp"), "mine");
    EXPECT_EQ(testing::readFile(presets + "/Film/Grain.LFP"), "grain");
    EXPECT_EQ(testing::readFile(presets + "/Film/Old/Old.lfp"), "old");
    EXPECT_FALSE(QFile::exists(presets + "/notes.txt"));
    EXPECT_EQ(user("InstallID").toInt(), 7);

    QFile::remove(presets + "/Film/Grain.LFP");
    startAndStop();
    EXPECT_FALSE(QFile::exists(presets + "/Film/Grain.LFP"));

    setMachine("InstallID", 8);  // a new installation copies again
    startAndStop();
    EXPECT_TRUE(QFile::exists(presets + "/Film/Grain.LFP"));
    EXPECT_EQ(user("InstallID").toInt(), 8);
}

TEST_F(StartupTest, WithoutInstallationFolderNothingIsCopied) {
    const QString presets = temp.root() + "/presets";
    // The root's "/Presets/" is never looked at.
    copyFactoryPresets(QString(), presets);
    EXPECT_FALSE(QDir(presets).exists());

    setMachine("InstallID", 3);
    setUser("PresetDir", presets);
    startAndStop();
    EXPECT_TRUE(QDir(presets).exists());
    EXPECT_TRUE(QDir(presets).isEmpty());
    EXPECT_EQ(user("InstallID").toInt(), 3);
}

TEST_F(StartupTest, HelpFileIsCheckedAtStartUpAndForgottenAtShutdown) {
    testing::writeFile(install + "/Lumora.pdf", "%PDF");
    setMachine("InitDir", install);
    addApplicationOwner();
    EXPECT_EQ(helpFilePath, install + "/Lumora.pdf");
    EXPECT_EQ(helpFilePresent, 1);
    removeApplicationOwner();
    EXPECT_EQ(helpFilePresent, 0);
}

TEST_F(StartupTest, StartUpInstallsTheOpenClGuard) {
    setOpenClProbeHooks({});
    addApplicationOwner();
    const OpenClProbeHooks hooks = openClProbeHooks();
    EXPECT_EQ(hooks.preCheck, &openClPreCheck);
    EXPECT_EQ(hooks.beforeLoad, &markOpenClAttempt);
    EXPECT_EQ(hooks.afterLoad, &markOpenClSurvived);
}

}  // namespace
}  // namespace lumora
