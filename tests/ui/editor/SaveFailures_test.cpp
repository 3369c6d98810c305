// Saving a profile or a preset where it cannot be written, through the
// window's buttons: the message keeps the file's name and the reason text,
// adds the system's reason where that text names a cause that is not the
// one, and the old file stays as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/PreviewPage.h"
#include "ui/editor/PreviewPageSimpleSidePanel.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"

namespace lumora {
namespace {

// A folder no file can be made in, also for root: write permission taken
// away and, where the file system allows, marked immutable.
class LockedFolder {
public:
    explicit LockedFolder(const QString& path) : path_(path) {
        QDir().mkpath(path);
        QFile(path + "/old.dnp").open(QIODevice::WriteOnly);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        setImmutable(true);
    }
    ~LockedFolder() {
        setImmutable(false);
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The system's reason for refusing a new file here; empty when it does not.
    std::string reason() const {
        const QByteArray probe = QFile::encodeName(path_ + "/probe");
        const int file = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file >= 0) {
            ::close(file);
            ::unlink(probe.constData());
            return {};
        }
        return std::strerror(errno);
    }

private:
    void setImmutable(bool on) {
        const int folder = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY);
        if (folder < 0) return;
        int flags = 0;
        if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
        }
        ::close(folder);
    }

    QString path_;
};

class SaveFailuresTest : public testing::ProfilePageFixture {
protected:
    SaveFailuresTest() : ProfilePageFixture("SaveFailures") {}

    void openWithProfile() {
        open();
        QSignalSpy built(&task, &PXTask::finishedBuildProfile);
        ASSERT_TRUE(task.buildProfile(task.inputImage, testing::kFlatLeft + 40,
                                      testing::kFlatTop + 40, 160, 160, 0));
        ASSERT_TRUE(built.wait(120000));
        ASSERT_TRUE(waitForProfileWork());
        QApplication::processEvents();
    }

    PreviewPage& preview() const {
        return *static_cast<PreviewPage*>(form->pages[FiltrationTaskEditorForm::previewPageIndex]);
    }
};

TEST_F(SaveFailuresTest, TheMessageGivesTheSystemsReasonWhereTheTextIsNotTheCause) {
    openWithProfile();
    const QString root = environment_.root();
    const LockedFolder locked(root + "/locked");
    const std::string lockedReason = locked.reason();
    const std::string kInUse =
        "Cannot write to specified file because it is used by another application.";
    struct Case {
        const char* name;
        QString typed;
        bool preset;
        std::string reason;  // empty: the row cannot be made here
    };
    const Case cases[] = {
        {"profile, missing folder", root + "/missing/p.dnp", false, "No such file or directory"},
        {"profile, folder without write permission", root + "/locked/old.dnp", false, lockedReason},
        {"preset, missing folder", root + "/missing/p.lfp", true, "No such file or directory"},
        {"preset, folder without write permission", root + "/locked/p.lfp", true, lockedReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reason.empty()) {
            ADD_FAILURE() << "the folder could not be locked";
            continue;
        }
        if (c.preset) {
            QTabBar* bar = form->modeTabs->tabBar();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
            QApplication::processEvents();
        } else {
            form->modeTabs->setCurrentIndex(0);
            QApplication::processEvents();
        }
        messages.clear();
        chosenFiles = {c.typed};
        if (c.preset) {
            static_cast<PreviewPageSimpleSidePanel*>(preview().standardPanel)
                ->presetSaveButton->click();
        } else {
            page->simplePanel->profileSaveButton->click();
        }
        ASSERT_EQ(messages.size(), 1u);
        const std::string text = messages[0].text.toStdString();
        EXPECT_NE(text.find(c.typed.toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find(kInUse), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        testing::saveMessageBoxShot(messages[0],
                                    QString("save-failure-%1.png").arg(int(&c - cases)));
    }
    EXPECT_EQ(QFileInfo(root + "/locked/old.dnp").size(), 0) << "the old file stays";
    EXPECT_EQ(QDir(root + "/locked").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

}  // namespace
}  // namespace lumora
