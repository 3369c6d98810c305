// The files the configuration window writes (profiles, presets and camera data saved
// from its dialogs, its settings and the binary values beside them) against
// a link to a file of the user's standing where the file goes: another
// user's link in a shared folder never redirects a write, and the message
// says which link and whose it is; every other link is followed as before.

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QString>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/BinarySettings.h"
#include "app/PXTask.h"
#include "app/SettingsCommit.h"
#include "app/SettingsHelpers.h"
#include "profiles/FileErrorMessages.h"
#include "support/PlantedLinks.h"
#include "tests/app/support/QtTestSupport.h"
#include "tests/app/task/TaskTestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::kLinkPlaces;
using testing_support::LinkPlace;
using testing_support::namesUnder;
using testing_support::plantLink;
using testing_support::refusedLinkText;

class WritesThroughLinksTest : public testing::TaskApplicationTest {
protected:
    void SetUp() override {
        TaskApplicationTest::SetUp();
        folder_ = testing::testFolder("WritesThroughLinks");
    }

    // A row's folder with the user's own file in victim/ and the link to it
    // planted as the place has it in links/; the link's path.
    fs::path plant(const LinkPlace& place, const std::string& name, const std::string& old) {
        const fs::path row = folder_ / ("row" + std::to_string(rows_++));
        fs::create_directories(row / "victim");
        std::ofstream(row / "victim" / name) << old;
        plantLink(place, row / "links", name, row / "victim" / name);
        return row / "links" / name;
    }

    fs::path folder_;
    int rows_ = 0;
};

std::string contentOf(const fs::path& path) {
    return testing::readFile(QString::fromStdString(path.string())).toStdString();
}

// A save of the window's task: its result code; the message the window
// would show for a failure in `message`.
struct Save {
    const char* name;
    FileRole role;
    std::function<int(PXTask&, const QString&)> save;
};

const Save kSaves[] = {
    {"profile", FileRole::saveProfile,
     [](PXTask& t, const QString& p) { return t.saveProfile(p); }},
    {"preset", FileRole::savePreset, [](PXTask& t, const QString& p) { return t.savePreset(p); }},
    {"camera data", FileRole::saveCameraData,
     [](PXTask& t, const QString& p) {
         if (!t.profileHasExif()) t.profile->exif.allocate(4);
         std::memcpy(t.profile->exif.data, "II*", 4);
         return t.saveProfileExif(QFile::encodeName(p).constData());
     }},
};

// The window's saves x every place of the link: refused with the link named
// in the message and nothing written where the kernel's rule would not
// follow it; the file the link names replaced elsewhere.
TEST_F(WritesThroughLinksTest, TheWindowsSavesFollowALinkOnlyWhereTheKernelsRuleWould) {
    PXTask task;
    for (const Save& save : kSaves) {
        for (const LinkPlace& place : kLinkPlaces) {
            SCOPED_TRACE(std::string(save.name) + ", " + place.name);
            const std::string old = "the user's own file";
            const fs::path link = plant(place, "saved", old);
            const fs::path row = link.parent_path().parent_path();
            const auto before = namesUnder(row);
            const int code = save.save(task, QString::fromStdString(link.string()));
            if (place.followed) {
                EXPECT_EQ(code, 0);
                EXPECT_NE(contentOf(row / "victim" / "saved"), old);
            } else {
                EXPECT_EQ(code, 1);
                EXPECT_EQ(contentOf(row / "victim" / "saved"), old);
                const std::string message =
                    fileFailureMessage(save.role, link.string(), code, task.lastSaveError());
                EXPECT_NE(message.find("Cannot write to specified file.\n\nThe reason: " +
                                       refusedLinkText() + "."),
                          std::string::npos)
                    << message;
            }
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(namesUnder(row), before) << "a temporary file is left";
        }
    }
}

// The settings writes (a value of the store, a binary value beside it) x
// every place of the link: the value is refused before the store holds it,
// so that no later sync writes it through the link, and the problem the
// window reports says why (naming the binary store when it is that one's);
// elsewhere the value reaches the file the link names.
TEST_F(WritesThroughLinksTest, SettingsAreWrittenThroughALinkOnlyWhereTheKernelsRuleWould) {
    const std::string old = "[General]\nKept=1\n";
    struct Write {
        const char* name;
        const char* file;  // the link's name
        std::function<bool(QSettings&)> write;
    };
    const Write writes[] = {
        {"value", "s.conf",
         [](QSettings& store) { return writeIntSetting(store, QStringLiteral("Key"), 5); }},
        {"binary value", "s.binary.conf",
         [](QSettings& store) {
             return writeBinarySetting(store, QStringLiteral("Key"), "bytes", 5);
         }},
    };
    for (const Write& write : writes) {
        for (const LinkPlace& place : kLinkPlaces) {
            SCOPED_TRACE(std::string(write.name) + ", " + place.name);
            const fs::path link = plant(place, write.file, old);
            const fs::path row = link.parent_path().parent_path();
            // The store itself is an ordinary file beside the binary one.
            const fs::path storeFile = row / "links" / "s.conf";
            if (!fs::exists(storeFile)) std::ofstream(storeFile) << old;
            const auto before = namesUnder(row);
            {
                QSettings store(QString::fromStdString(storeFile.string()), QSettings::IniFormat);
                EXPECT_EQ(write.write(store), place.followed);
                const QString problem = settingsWriteProblem(store);
                // A reason about the binary store names it.
                const std::string named = link == storeFile ? "" : link.string() + ": ";
                EXPECT_EQ(problem.toStdString(), place.followed ? "" : named + refusedLinkText());
            }
            const std::string now = contentOf(row / "victim" / write.file);
            if (place.followed) {
                EXPECT_NE(now, old);
                EXPECT_NE(now.find("Key="), std::string::npos) << now;
            } else {
                EXPECT_EQ(now, old);
            }
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(namesUnder(row), before) << "a temporary or lock file is left";
        }
    }
}

}  // namespace
}  // namespace lumora
