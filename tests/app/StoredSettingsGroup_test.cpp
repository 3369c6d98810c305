#include "app/StoredSettingsGroup.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "app/ApplicationPaths.h"
#include "app/CurrentDirs.h"
#include "app/LumoraOptions.h"
#include "app/SettingsCommit.h"
#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

// A group of settings against a store that another process writes too; the
// other process's writes are made to the file itself.
class StoredSettingsGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths.processorCount = 8;
        applicationPaths = &paths;
    }
    void TearDown() override { applicationPaths = nullptr; }

    QString file() const { return temp.root() + "/user/Korvane/Lumora AVX 64.conf"; }
    // Another process writes the whole file.
    void otherProcessWrites(const QByteArray& lines) {
        testing::writeFile(file(), "[General]\n" + lines);
    }
    // The store as a process that starts now opens it.
    void startWith(const QByteArray& lines) {
        otherProcessWrites(lines);
        store = temp.userStore();
    }
    QByteArray fileBytes() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    testing::TemporarySettings temp{"StoredSettingsGroupTest"};
    std::unique_ptr<QSettings> store;
    ApplicationPaths paths;
};

TEST_F(StoredSettingsGroupTest, OnlyTheKeysThisProcessChangedAreWrittenOverAnotherWriters) {
    startWith("CurProfileOpenDir=/a\nCurPresetOpenDir=/b\n");
    CurrentDirs dirs;
    dirs.load(*store);
    EXPECT_TRUE(dirs.changes().isEmpty());
    otherProcessWrites("CurProfileOpenDir=/a\nCurPresetOpenDir=/theirs\nOther=1\n");
    dirs.setProfileOpenDir("/mine");
    EXPECT_EQ(dirs.changes(),
              SettingsValues({{"CurProfileOpenDir", "/mine"}, {"CurProfileSaveDir", "/mine"}}));
    EXPECT_TRUE(dirs.commitChanges(*store, "The folders"));
    EXPECT_TRUE(dirs.changes().isEmpty());

    QSettings reread(file(), QSettings::IniFormat);
    EXPECT_EQ(reread.value("CurProfileOpenDir").toString(), "/mine");
    EXPECT_EQ(reread.value("CurProfileSaveDir").toString(), "/mine");
    EXPECT_EQ(reread.value("CurPresetOpenDir").toString(), "/theirs");
    EXPECT_EQ(reread.value("Other").toString(), "1");
    // Folders merely read (defaults included) were not written.
    EXPECT_FALSE(reread.contains("CurImageOpenDir"));
    EXPECT_FALSE(reread.contains("CurPresetSaveDir"));
}

TEST_F(StoredSettingsGroupTest, WithNothingChangedTheFileIsNotTouched) {
    // A comment the store itself would drop on writing.
    startWith("; kept as written\nColorTheme=7\n");
    const QByteArray before = fileBytes();
    LumoraOptions options;
    options.load(*store);
    EXPECT_TRUE(options.commitChanges(*store, "The preferences"));
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(commitChangedSettings(*store, SettingsValues(), "Nothing"));
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(StoredSettingsGroupTest, ARefreshReadsInWhatAnotherProcessWroteAndOnlyThat) {
    startWith("NumThreads=64\nShowToolHints=1\n");
    LumoraOptions options;
    options.load(*store);
    EXPECT_EQ(options.numThreads, 8);  // as many as there are
    // Held in memory only: a refresh with nothing new keeps it.
    options.colorTheme = 1;
    EXPECT_FALSE(options.refresh(*store));
    EXPECT_EQ(options.colorTheme, 1);
    // What a value means on this machine changed, not what was written.
    paths.processorCount = 4;
    EXPECT_FALSE(options.refresh(*store));

    // (The store tells a new file by its size and time to the millisecond:
    // a file of the same size written within the same millisecond is not.)
    otherProcessWrites("NumThreads=64\nShowToolHints=0\nOther=1\n");
    EXPECT_TRUE(options.refresh(*store));
    EXPECT_EQ(options.showToolHints, 0);
    EXPECT_EQ(options.colorTheme, 0);
    EXPECT_EQ(options.numThreads, 4);
    EXPECT_TRUE(options.changes().isEmpty());
}

TEST_F(StoredSettingsGroupTest, AChoiceOfThisProcessIsNotTakenForAnotherProcesss) {
    startWith("");
    LumoraOptions options;
    options.load(*store);
    options.colorTheme = 1;
    EXPECT_TRUE(options.commitChanges(*store, "The preferences"));
    // The store now holds what this process wrote: nothing to read in.
    options.showToolHints = 0;
    EXPECT_FALSE(options.refresh(*store));
    EXPECT_EQ(options.showToolHints, 0);
    EXPECT_EQ(options.changes(), SettingsValues({{"ShowToolHints", 0}}));
}

}  // namespace
}  // namespace lumora
