// Saving a profile, a preset or a profile's camera data where it cannot be
// written, through the window's buttons clicked with the mouse: the message,
// in a box over the window, names the file and the system's reason (or the
// link not followed), says "used by another application" only for a file
// that is busy, "does not exist" only for a folder that is missing, and
// tells a file opened but not written whole as a failed write; the old file
// stays as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "support/PlantedLinks.h"
#include "support/ScratchMount.h"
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

// A file-size limit of a few bytes on this process while it lives, with
// SIGXFSZ ignored as the tools and the window run: a write past it fails
// with EFBIG. Only the soft limit changes, so it is put back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(bool on) : on_(on) {
        if (!on_) return;
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before_;
        limited.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        if (!on_) return;
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    bool on_;
    rlimit before_{};
    void (*previous_)(int) = nullptr;
};

class SaveFailuresTest : public testing::ProfilePageFixture {
protected:
    SaveFailuresTest() : ProfilePageFixture("SaveFailures") {}

    static QByteArray readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
};

using testing_support::ScratchMount;

// Another user's link in a shared folder (sticky, writable by all) to a
// file of the user's, for each ending: the writer does not follow it.
void plantOtherUsersLinks(const QString& root) {
    const std::filesystem::path row = QFile::encodeName(root + "/links").toStdString();
    for (const char* ending : {".dnp", ".lfp", ".dnp.tif"}) {
        const std::string name = std::string("old") + ending;
        std::filesystem::create_directories(row / "victim");
        QFile victim(QString::fromStdString((row / "victim" / name).string()));
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("old");
        victim.close();
        testing_support::plantLink(testing_support::kLinkPlaces[0], row / "shared", name,
                                   row / "victim" / name);
    }
}

TEST_F(SaveFailuresTest, TheMessageGivesTheSystemsReasonAndTheBusySentenceOnlyForABusyFile) {
    const QString root = environment_.root();
    const LockedFolder locked(root + "/locked");
    const ScratchMount readOnly(root + "/readonly", ScratchMount::Kind::readOnly);
    const ScratchMount full(root + "/full", ScratchMount::Kind::full);
    const ScratchMount busy(root + "/busy.dnp", ScratchMount::Kind::busyFile);
    const ScratchMount busyPreset(root + "/busy.lfp", ScratchMount::Kind::busyFile);
    const ScratchMount busyCamera(root + "/busy.dnp.tif", ScratchMount::Kind::busyFile);
    QDir().mkpath(root + "/folder.dnp");
    QDir().mkpath(root + "/folder.lfp");
    QDir().mkpath(root + "/folder.dnp.tif");
    QDir().mkpath(root + "/limited");
    QFile::link(root + "/loop", root + "/loop");
    plantOtherUsersLinks(root);
    openWithProfile();
    giveCameraData();
    // The saves of the window: the button, and the ending of the file
    // written for a name typed with ".dnp" or ".lfp".
    const struct {
        const char* name;
        FileButton button;
        const char* typedEnding;
        const char* writtenEnding;
        const char* toldAs;       // what the message says was being saved
        const char* writeFailed;  // what it says of a file opened but not written whole
    } kSaveKinds[] = {
        {"profile", FileButton::saveProfile, ".dnp", ".dnp",
         "Lumora tried to save device noise profile to file:",
         "Error during saving profile to the hard drive."},
        {"preset", FileButton::savePreset, ".lfp", ".lfp",
         "Lumora tried to save filter preset to file:",
         "Error during saving preset to the hard drive."},
        {"camera data", FileButton::saveCameraData, ".dnp", ".dnp.tif",
         "Lumora tried to save the camera data of the device noise profile to file:",
         "Error during saving camera data to the hard drive."},
    };
    const std::string kInUse =
        "Cannot write to specified file because it is used by another application.";
    const std::string kCannotWrite = "Cannot write to specified file.";
    // What the message says of the file.
    enum class Told { cannotWrite, inUse, writeFailed };
    struct Target {
        const char* name;
        QString file;        // without its extension
        std::string reason;  // empty: the row cannot be made here
        Told told;
        bool sizeLimited = false;
    };
    const Target targets[] = {
        {"missing folder", root + "/missing/p", std::strerror(ENOENT), Told::cannotWrite},
        {"folder without write permission", root + "/locked/old", locked.reason(),
         Told::cannotWrite},
        {"read-only file system", root + "/readonly/old",
         readOnly.mounted() ? std::strerror(EROFS) : "", Told::cannotWrite},
        {"full disk", root + "/full/old", full.mounted() ? std::strerror(ENOSPC) : "",
         Told::writeFailed},
        {"file-size limit", root + "/limited/old", std::strerror(EFBIG), Told::writeFailed, true},
        {"name of a folder", root + "/folder", std::strerror(EISDIR), Told::cannotWrite},
        {"busy file", root + "/busy",
         busy.mounted() && busyPreset.mounted() && busyCamera.mounted() ? std::strerror(EBUSY) : "",
         Told::inUse},
        {"another user's link", root + "/links/shared/old", testing_support::refusedLinkText(),
         Told::cannotWrite},
        {"a loop of links on the way", root + "/loop/old", std::strerror(ELOOP), Told::cannotWrite},
    };
    int shot = 0;
    for (const Target& t : targets) {
        for (const auto& kind : kSaveKinds) {
            const QString typed = t.file + kind.typedEnding;
            const QString written = t.file + kind.writtenEnding;
            SCOPED_TRACE(std::string(t.name) + ", " + kind.name);
            if (t.reason.empty()) {
                ADD_FAILURE() << "the row could not be made here";
                continue;
            }
            const QByteArray before = readAll(written);
            messages.clear();
            {
                const FileSizeLimit limit(t.sizeLimited);
                clickFileButton(kind.button, typed);
            }
            // Camera data over an existing file is asked about first (its
            // ending is added after the dialog): answered Yes.
            if (messages.size() == 2u && messages[0].text.contains("already exists")) {
                messages.erase(messages.begin());
            }
            ASSERT_EQ(messages.size(), 1u);
            const std::string text = messages[0].text.toStdString();
            EXPECT_EQ(text.rfind(kind.toldAs, 0), 0u) << text;
            EXPECT_NE(text.find(written.toStdString() + ".\n"), std::string::npos) << text;
            EXPECT_NE(text.find(t.reason), std::string::npos) << text;
            EXPECT_EQ(text.find(kInUse) != std::string::npos, t.told == Told::inUse) << text;
            EXPECT_EQ(text.find(kCannotWrite) != std::string::npos, t.told == Told::cannotWrite)
                << text;
            EXPECT_EQ(text.find(kind.writeFailed) != std::string::npos, t.told == Told::writeFailed)
                << text;
            EXPECT_EQ(text.find("does not exist") != std::string::npos,
                      std::string(t.name) == "missing folder")
                << text;
            EXPECT_EQ(messages[0].parent, form.get()) << "the box opens over the window";
            EXPECT_EQ(readAll(written), before) << "the old file stays";
            testing::saveMessageBoxShot(messages[0], QString("save-failure-%1.png").arg(shot++));
        }
    }
    for (const char* folder : {"/locked", "/readonly", "/full", "/links/shared"}) {
        const QStringList names = QDir(root + folder).entryList(QDir::Files | QDir::Hidden);
        EXPECT_FALSE(names.join(' ').contains(".tmp")) << folder << ": no temporary stays";
    }
}

}  // namespace
}  // namespace lumora
