#include "app/CurrentDirs.h"

#include <gtest/gtest.h>

#include "app/ApplicationPaths.h"
#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

class CurrentDirsTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths.documentsDir = temp.root() + "/docs";
        paths.defaultProfileDir = temp.root() + "/docs/Profiles";
        paths.defaultPresetDir = temp.root() + "/docs/Presets";
        applicationPaths = &paths;
    }
    void TearDown() override { applicationPaths = nullptr; }

    testing::TemporarySettings temp{"CurrentDirsTest"};
    std::unique_ptr<QSettings> store = temp.userStore();
    ApplicationPaths paths;
};

TEST_F(CurrentDirsTest, DefaultsComeFromTheApplicationPaths) {
    CurrentDirs dirs;
    dirs.load(*store);
    EXPECT_EQ(dirs.imageOpenDir(false), paths.documentsDir);
    EXPECT_EQ(dirs.profileOpenDir(false), paths.defaultProfileDir);
    EXPECT_EQ(dirs.profileSaveDir(false), paths.defaultProfileDir);
    EXPECT_EQ(dirs.presetOpenDir(false), paths.defaultPresetDir);
    EXPECT_EQ(dirs.presetSaveDir(false), paths.defaultPresetDir);
    // None of them exists yet.
    EXPECT_EQ(dirs.profileOpenDir(true), "");
    QDir().mkpath(paths.defaultProfileDir);
    EXPECT_EQ(dirs.profileOpenDir(true), paths.defaultProfileDir);
}

TEST_F(CurrentDirsTest, OpeningAndSavingMoveBothFoldersOfAKind) {
    CurrentDirs dirs;
    dirs.load(*store);
    dirs.setProfileOpenDir("/d");
    EXPECT_EQ(dirs.profileSaveDir(false), "/d");
    dirs.setPresetSaveDir("/e");
    EXPECT_EQ(dirs.presetOpenDir(false), "/e");
    EXPECT_EQ(dirs.profileOpenDir(false), "/d");
    dirs.setImageOpenDir("/i");
    dirs.save(*store);

    CurrentDirs reloaded;
    reloaded.load(*store);
    EXPECT_EQ(reloaded.imageOpenDir(false), "/i");
    EXPECT_EQ(reloaded.profileOpenDir(false), "/d");
    EXPECT_EQ(reloaded.profileSaveDir(false), "/d");
    EXPECT_EQ(reloaded.presetOpenDir(false), "/e");
    EXPECT_EQ(reloaded.presetSaveDir(false), "/e");
    EXPECT_EQ(store->allKeys(),
              QStringList({"CurImageOpenDir", "CurPresetOpenDir", "CurPresetSaveDir",
                           "CurProfileOpenDir", "CurProfileSaveDir"}));
}

}  // namespace
}  // namespace lumora
