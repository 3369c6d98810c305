// Loads and saves that only an ordinary user meets (root reads and writes
// past file modes): the test runs its child, which clicks one file button in
// the window, as user nobody and reads the messages it printed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/OtherUser.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/OtherUserChild.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/viewer/DialogHooks.h"

namespace lumora {
namespace {

class FileFailuresAsAnotherUserTest : public testing::ProfilePageFixture {
protected:
    FileFailuresAsAnotherUserTest() : ProfilePageFixture("FileFailuresAsAnotherUser") {}

    // Runs the child as nobody on the button and path; the message texts it
    // showed, or nothing when it could not run.
    QStringList runChild(FileButton button, const QString& path) {
        QProcessEnvironment extra;
        extra.insert("LUMORA_CHILD_BUTTON", QString::number(int(button)));
        extra.insert("LUMORA_CHILD_PATH", path);
        return testing::runChildAsOtherUser("FileFailuresAsAnotherUserTest.DISABLED_Child",
                                            environment_.root() + "/child", extra);
    }

    // A message box as the user saw it, kept as an artefact.
    static void keepShot(const QString& text, const QString& name) {
        MessageBoxRequest request;
        request.icon = QMessageBox::Information;
        request.caption = "Lumora";
        request.text = text;
        testing::saveMessageBoxShot(request, name);
    }
};

// The child: clicks one file button as the parent asked and prints every
// message the window showed. Run only by the tests above it.
TEST_F(FileFailuresAsAnotherUserTest, DISABLED_Child) {
    const char* button = std::getenv("LUMORA_CHILD_BUTTON");
    const char* path = std::getenv("LUMORA_CHILD_PATH");
    ASSERT_TRUE(button != nullptr && path != nullptr);
    openWithProfile();
    giveCameraData();
    clickFileButton(FileButton(std::atoi(button)), QString::fromLocal8Bit(path));
    QStringList texts;
    for (const MessageBoxRequest& m : messages) texts << m.text;
    testing::printChildMessages(texts);
}

TEST_F(FileFailuresAsAnotherUserTest, EveryFileTheUserMayNotUseIsRefusedWithItsReason) {
    const QString root = environment_.root();
    const std::string binary = QCoreApplication::applicationFilePath().toStdString();
    if (!testing_support::otherUserCanReach(binary)) {
        GTEST_SKIP() << testing_support::otherUserCannotReach(binary);
    }
    // Files of root: one nobody may not read, one nobody may not write, in a
    // folder where nobody may make files, and a folder where nobody may;
    // a folder nobody may not search, with one inside it.
    const QString shared = root + "/shared";
    const QString closed = root + "/closed";
    const QString unsearchable = root + "/unsearchable";
    QDir().mkpath(shared);
    QDir().mkpath(closed);
    QDir().mkpath(unsearchable + "/inside");
    ::chmod(QFile::encodeName(shared).constData(), 0777);
    ::chmod(QFile::encodeName(closed).constData(), 0755);
    ::chmod(QFile::encodeName(unsearchable).constData(), 0744);
    const QString olds[] = {shared + "/old.dnp", shared + "/old.lfp", shared + "/old.dnp.tif"};
    for (const QString& name : olds) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
        file.close();
        ::chmod(QFile::encodeName(name).constData(), 0644);
    }
    for (const QString& name : {shared + "/secret.dnp", shared + "/secret.lfp"}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ::chmod(QFile::encodeName(name).constData(), 0);
    }
    const std::string denied = std::strerror(EACCES);
    struct Case {
        const char* name;
        FileButton button;
        QString path;
        const char* sentence;  // what the window says before the reason
    };
    std::vector<Case> cases = {
        {"load an unreadable profile", FileButton::loadProfile, shared + "/secret.dnp",
         "Cannot read specified file."},
        {"load an unreadable preset", FileButton::loadPreset, shared + "/secret.lfp",
         "Cannot read specified file."},
        {"save over a profile of another user", FileButton::saveProfile, shared + "/old.dnp",
         "Cannot write to specified file."},
        {"save over a preset of another user", FileButton::savePreset, shared + "/old.lfp",
         "Cannot write to specified file."},
        {"save a profile into a closed folder", FileButton::saveProfile, closed + "/p.dnp",
         "Cannot write to specified file."},
        {"save a preset into a closed folder", FileButton::savePreset, closed + "/p.lfp",
         "Cannot write to specified file."},
        {"save camera data over a file of another user", FileButton::saveCameraData,
         shared + "/old.dnp", "Cannot write to specified file."},
        {"save camera data into a closed folder", FileButton::saveCameraData, closed + "/p.dnp",
         "Cannot write to specified file."},
    };
    // Every save into a folder beyond one the user may not search: the
    // system's reason, never "does not exist".
    for (const auto& [save, button, name] :
         {std::make_tuple("save a profile past an unsearchable folder", FileButton::saveProfile,
                          "/p.dnp"),
          std::make_tuple("save a preset past an unsearchable folder", FileButton::savePreset,
                          "/p.lfp"),
          std::make_tuple("save camera data past an unsearchable folder",
                          FileButton::saveCameraData, "/p.dnp")}) {
        cases.push_back(
            {save, button, unsearchable + "/inside" + name, "Cannot write to specified file."});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts = runChild(c.button, c.path);
        // Camera data over an existing file is asked about first (its
        // ending is added after the dialog): answered Yes.
        if (texts.size() == 2 && texts[0].contains("already exists")) texts.removeFirst();
        ASSERT_EQ(texts.size(), 1);
        const std::string text = texts[0].toStdString();
        EXPECT_NE(text.find(c.path.toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find(c.sentence), std::string::npos) << text;
        EXPECT_NE(text.find(denied), std::string::npos) << text;
        // A closed folder is named as the reason.
        const std::string folderNamed = "The reason: the folder \"" + closed.toStdString() +
                                        "\" cannot be written.\n\nThe system's reason: ";
        EXPECT_EQ(text.find(folderNamed) != std::string::npos, c.path.startsWith(closed + "/"))
            << text;
        EXPECT_EQ(text.find("does not exist"), std::string::npos) << text;
        EXPECT_EQ(text.find("used by another application"), std::string::npos) << text;
        keepShot(texts[0], QString("another-user-failure-%1.png").arg(int(&c - cases.data())));
    }
    for (const QString& name : olds) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "old") << "the file of the other user stays";
    }
    EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::Hidden).size(), 5) << "no temporary";
    EXPECT_TRUE(QDir(closed).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace lumora
