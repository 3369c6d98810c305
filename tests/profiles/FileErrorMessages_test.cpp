#include "profiles/FileErrorMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
    EXPECT_EQ(saveProfileErrorMessage("d.dnp", 2),
              kOpenSaveProfile + "d.dnp.\n\nError during saving profile to the hard drive.");
    EXPECT_EQ(loadProfileErrorMessage("", 0), "");
}

}  // namespace
}  // namespace lumora
