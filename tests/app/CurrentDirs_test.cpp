#include "app/CurrentDirs.h"

#include <gtest/gtest.h>

#include "app/ApplicationPaths.h"
#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

struct Folder {
    const char* key;
    QString (CurrentDirs::*get)(bool) const;
    QString ApplicationPaths::*defaultDir;
};

const Folder kFolders[] = {
    {"CurImageOpenDir", &CurrentDirs::imageOpenDir, &ApplicationPaths::documentsDir},
    {"CurProfileOpenDir", &CurrentDirs::profileOpenDir, &ApplicationPaths::defaultProfileDir},
    {"CurProfileSaveDir", &CurrentDirs::profileSaveDir, &ApplicationPaths::defaultProfileDir},
    {"CurPresetOpenDir", &CurrentDirs::presetOpenDir, &ApplicationPaths::defaultPresetDir},
    {"CurPresetSaveDir", &CurrentDirs::presetSaveDir, &ApplicationPaths::defaultPresetDir},
};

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
    writeSettingValues(*store, dirs.storedValues());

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

// One key at a time, so that a folder read or written under another
// folder's key leaves the wrong folder changed.
TEST_F(CurrentDirsTest, EachFolderIsReadAndSavedUnderItsOwnKey) {
    for (const Folder& stored : kFolders) {
        SCOPED_TRACE(stored.key);
        const QString dir = temp.root() + "/only/" + stored.key;
        store->clear();
        store->setValue(stored.key, dir);
        CurrentDirs dirs;
        dirs.load(*store);
        store->clear();
        writeSettingValues(*store, dirs.storedValues());
        for (const Folder& f : kFolders) {
            const QString expected = &f == &stored ? dir : paths.*f.defaultDir;
            EXPECT_EQ((dirs.*f.get)(false), expected) << f.key;
            EXPECT_EQ(store->value(f.key).toString(), expected) << f.key;
        }
    }
}

TEST_F(CurrentDirsTest, AMissingFolderReadsAsEmptyOnlyWhenChecked) {
    for (const Folder& f : kFolders) store->setValue(f.key, temp.root() + "/" + f.key);
    testing::writeFile(temp.root() + "/CurPresetOpenDir", "a file, not a folder");
    CurrentDirs dirs;
    dirs.load(*store);
    // Created one by one, so that each getter checks its own folder.
    for (const Folder& f : kFolders) {
        SCOPED_TRACE(f.key);
        const QString dir = temp.root() + "/" + f.key;
        EXPECT_EQ((dirs.*f.get)(true), "");
        EXPECT_EQ((dirs.*f.get)(false), dir);
        QFile::remove(dir);
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_EQ((dirs.*f.get)(true), dir);
    }
}

}  // namespace
}  // namespace lumora
