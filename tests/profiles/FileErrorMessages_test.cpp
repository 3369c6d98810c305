#include "profiles/FileErrorMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

using Builder = std::function<std::string(std::string, int)>;

struct Case {
    const char* name;
    Builder build;
    int code;
    const char* reason;  // "" when the code has none
};

const std::string kOpenSavePreset = "Lumora tried to save filter preset to file:\n";
const std::string kOpenLoadPreset = "Lumora tried to load filter preset from file:\n ";
const std::string kOpenSaveProfile = "Lumora tried to save device noise profile to file:\n";
const std::string kOpenLoadProfile = "Lumora tried to load device noise profile from file:\n ";

TEST(FileErrorMessagesTest, EveryReasonCharacterForCharacter) {
    const Case cases[] = {
        {"save preset", savePresetErrorMessage, 1,
         "Cannot write to specified file because it is used by another application."},
        {"save preset", savePresetErrorMessage, 2, "Error during saving preset to the hard drive."},
        {"save preset", savePresetErrorMessage, 3, ""},
        {"save profile", saveProfileErrorMessage, 1,
         "Cannot write to specified file because it is used by another application."},
        {"save profile", saveProfileErrorMessage, 2,
         "Error during saving profile to the hard drive."},
        {"save profile", saveProfileErrorMessage, 0, ""},
        {"save camera data", saveCameraDataErrorMessage, 1,
         "Cannot write to specified file because it is used by another application."},
        {"save camera data", saveCameraDataErrorMessage, 2,
         "Error during saving camera data to the hard drive."},
        {"save camera data", saveCameraDataErrorMessage, 3,
         "The device noise profile holds no camera data."},
        {"save camera data", saveCameraDataErrorMessage, 4, ""},
        {"load preset", loadPresetErrorMessage, 1,
         "Specified file does not exist on the hard drive."},
        {"load preset", loadPresetErrorMessage, 2, "File reading error or format error."},
        {"load preset", loadPresetErrorMessage, 3, "Specified file is not valid preset file."},
        {"load preset", loadPresetErrorMessage, 4,
         "Specified file contains a preset saved by an older version of Lumora.\nIt cannot be "
         "used with this version of the software."},
        {"load preset", loadPresetErrorMessage, 5,
         "Specified file contains a preset saved by a newer version of Lumora.\nIt cannot be "
         "used with this version of the software."},
        {"load preset", loadPresetErrorMessage, 6, ""},
        {"load profile", loadProfileErrorMessage, 1,
         "Specified file does not exist on the hard drive."},
        {"load profile", loadProfileErrorMessage, 2, "File reading error or format error."},
        {"load profile", loadProfileErrorMessage, 3,
         "Specified file is not valid device noise profile file."},
        {"load profile", loadProfileErrorMessage, 4,
         "Specified file contains a device noise profile built with \nan older version of "
         "Lumora.\nIt cannot be used with this version of the software."},
        {"load profile", loadProfileErrorMessage, 5,
         "Specified file contains a device noise profile built with \na newer version of "
         "Lumora.\nIt cannot be used with this version of the software."},
        {"load profile", loadProfileErrorMessage, 6,
         "Lumora tried to load and automatically re-build a device noise profile\nbuilt with an "
         "older version of the software.\n\nRe-building this profile is impossible because it "
         "does not contain\na noise sample necessary for noise analysis."},
        {"load profile", loadProfileErrorMessage, 7, ""},
        {"load profile", loadProfileErrorMessage, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.build("", c.code), c.reason) << c.name << " " << c.code;
    }
}

TEST(FileErrorMessagesTest, OpeningNamesTheFile) {
    EXPECT_EQ(
        loadProfileErrorMessage("F.dnp", 3),
        kOpenLoadProfile + "F.dnp.\n\nSpecified file is not valid device noise profile file.");
    EXPECT_EQ(savePresetErrorMessage("p.lfp", 3), kOpenSavePreset + "p.lfp.\n\n");
    EXPECT_EQ(loadPresetErrorMessage("p.lfp", 1),
              kOpenLoadPreset + "p.lfp.\n\nSpecified file does not exist on the hard drive.");
    EXPECT_EQ(saveCameraDataErrorMessage("d.dnp.tif", 0),
              "Lumora tried to save the camera data of the device noise profile to file:\n"
              "d.dnp.tif.\n\n");
    EXPECT_EQ(saveProfileErrorMessage("d.dnp", 2),
              kOpenSaveProfile + "d.dnp.\n\nError during saving profile to the hard drive.");
    EXPECT_EQ(loadProfileErrorMessage("", 0), "");
}

// The rule of a failure's message over every role, code, system reason and
// refusal: the code's own sentence only where it is the cause, the
// system's reason wherever there is one, the refused value for a refusal,
// and a load's refusal as the reason the file could not be read.
TEST(FileErrorMessagesTest, EveryFailureStatesItsTrueCause) {
    const std::string kInUse =
        "Cannot write to specified file because it is used by another application.";
    const std::string kMissing = "Specified file does not exist on the hard drive.";
    const std::string kRefusal = "filter setting noiseLevels[2] is nan";
    struct Role {
        FileRole role;
        Builder build;
        bool save;
    };
    const Role roles[] = {
        {FileRole::savePreset, savePresetErrorMessage, true},
        {FileRole::saveProfile, saveProfileErrorMessage, true},
        {FileRole::saveCameraData, saveCameraDataErrorMessage, true},
        {FileRole::loadPreset, loadPresetErrorMessage, false},
        {FileRole::loadProfile, loadProfileErrorMessage, false},
    };
    const int systemErrors[] = {0,      ENOENT, EACCES, EPERM,   EROFS,
                                ENOSPC, EISDIR, EBUSY,  ETXTBSY, EIO};
    for (const Role& r : roles) {
        for (int code = -1; code <= 7; ++code) {
            for (const int error : systemErrors) {
                for (const std::string& refusal : {std::string(), kRefusal}) {
                    SCOPED_TRACE(std::to_string(int(r.role)) + " code " + std::to_string(code) +
                                 " errno " + std::to_string(error) + " " + refusal);
                    const std::string m = fileFailureMessage(r.role, "F.x", code, error, refusal);
                    const bool busy = error == EBUSY || error == ETXTBSY;
                    const bool saveFailed = r.save && (code == 1 || code == 2);
                    // What stands at the name, said by the loader.
                    const bool kindRefused = !r.save && code == 1 && !refusal.empty();
                    const bool openFailed = code == 1 && (r.save ? !(busy || error == 0)
                                                                 : error != ENOENT || kindRefused);
                    EXPECT_EQ(m.rfind(r.build("F.x", 0), 0), 0u) << m;  // names the file
                    EXPECT_EQ(m.find(kInUse) != std::string::npos,
                              saveFailed && (busy || (code == 1 && error == 0)))
                        << m;
                    EXPECT_EQ(m.find(kMissing) != std::string::npos,
                              !r.save && code == 1 && error == ENOENT && !kindRefused)
                        << m;
                    const bool reasonShown =
                        (saveFailed && error != 0) || (!r.save && openFailed && !kindRefused);
                    const std::string reason =
                        error != 0 ? std::strerror(error) : std::string("not a regular file");
                    EXPECT_EQ(m.find("The system's reason: " + reason + ".") != std::string::npos,
                              reasonShown)
                        << m;
                    EXPECT_EQ(m.find("The value refused: " + kRefusal) != std::string::npos,
                              !r.save && code == 2 && !refusal.empty())
                        << m;
                    EXPECT_EQ(m.find("Cannot read specified file.\n\nThe reason: " + kRefusal +
                                     ".") != std::string::npos,
                              kindRefused)
                        << m;
                    if (!openFailed && !(saveFailed && busy)) {
                        // Otherwise the code's own text stays whole.
                        EXPECT_NE(m.find(r.build("F.x", code)), std::string::npos) << m;
                    }
                }
            }
        }
    }
}

// A save whose folder on the way is missing or is a file: every save role
// names that folder as the reason, then gives the system's reason.
TEST(FileErrorMessagesTest, ASaveIntoAFaultyFolderNamesTheFolder) {
    const std::filesystem::path root =
        lumora::testing_support::testTempRoot() / "FileErrorMessagesFolders";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::ofstream(root / "file") << "x";
    const std::string r = root.string();
    const struct {
        std::string path;
        int error;
        std::string reason;
    } rows[] = {
        {r + "/missing/p", ENOENT, "the folder \"" + r + "/missing\" does not exist"},
        {r + "/file/p", ENOTDIR, "\"" + r + "/file\" is not a folder"},
    };
    for (const FileRole role :
         {FileRole::savePreset, FileRole::saveProfile, FileRole::saveCameraData}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::to_string(int(role)) + " " + row.path);
            const std::string m = fileFailureMessage(role, row.path, 1, row.error);
            EXPECT_NE(m.find(row.path +
                             ".\n\nCannot write to specified file.\n\nThe reason: " + row.reason +
                             ".\n\nThe system's reason: " + std::strerror(row.error) + "."),
                      std::string::npos)
                << m;
        }
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lumora
