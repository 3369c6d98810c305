// Profiles and presets loaded from whatever a user names: every kind of
// thing that is no regular file and every file that breaks a bound of its
// format, through each loader, is refused with a message naming the file
// and what stands there, at once and without memory in step with the file.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "profiles/FileErrorMessages.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileFile.h"
#include "tests/profiles/ProfileTestSupport.h"
#include "tests/support/BoundedRun.h"
#include "tests/support/UnusableInputs.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::BoundedRun;
using testing_support::UnusableInput;

// A profile or preset load, answering what the window's Load dialog would
// show: the result code, then its message.
struct Loader {
    const char* name;
    FileRole role;
    const char* extension;
    int64_t sizeLimit;
    std::function<int(const char* path, std::string* fault)> load;
};

std::string loadMessage(const Loader& loader, const fs::path& path) {
    std::string fault;
    errno = 0;
    const int code = loader.load(path.c_str(), &fault);
    const int error = errno;
    return std::to_string(code) + "\n" +
           fileFailureMessage(loader.role, path.string(), code, error, fault);
}

// A saved profile with a sample of the largest size, cut after its
// header's fields: the header claims a sample the body does not hold.
std::string claimedProfile(const fs::path& folder) {
    NoiseProfile profile;
    fixtures::setSample(profile, 512, 512);
    const fs::path whole = folder / "whole.dnp";
    EXPECT_EQ(profile.saveToFile(whole.c_str(), true), 0);
    const fixtures::Bytes bytes = fixtures::readBytes(whole);
    return std::string(bytes.begin(), bytes.begin() + 64);
}

// A preset's header with nothing after it.
std::string claimedPreset(const fs::path& folder) {
    const fs::path whole = folder / "whole.lfp";
    EXPECT_EQ(saveFilterPreset(&defaultFilterSettings[1], whole.c_str()), 0);
    const fixtures::Bytes bytes = fixtures::readBytes(whole);
    return std::string(bytes.begin(), bytes.begin() + sizeof(PresetFileHeader));
}

TEST(LoadedFileInputsTest, EveryLoaderRefusesWhatIsNoUsableFileNamingItAtOnce) {
    const fs::path folder = fixtures::tempDir("LoadedFileInputs");
    const Loader loaders[] = {
        {"profile", FileRole::loadProfile, ".dnp", kProfileFileSizeLimit,
         [](const char* path, std::string* fault) {
             NoiseProfile profile;
             return loadNoiseProfileFile(profile, path, nullptr, fault);
         }},
        {"preset", FileRole::loadPreset, ".lfp", kPresetFileSizeLimit,
         [](const char* path, std::string* fault) {
             FilterSettings settings = defaultFilterSettings[1];
             return loadFilterPreset(&settings, path, fault);
         }},
    };
    // The largest profile is about 1.6 MB and every file is refused past
    // 4 MB before it is read: a load takes a few megabytes at most.
    constexpr long kMostGrowthKiB = 32 * 1024;
    for (const Loader& loader : loaders) {
        const testing_support::NotRegularFiles kinds(folder, loader.extension);
        std::vector<UnusableInput> inputs = kinds.inputs();
        const std::string claim =
            std::string(loader.name) == "profile" ? claimedProfile(folder) : claimedPreset(folder);
        for (UnusableInput input :
             testing_support::oversizedFiles(folder, loader.extension, claim)) {
            if (input.what != "a huge claim on a tiny body") {
                input.reason = "it is " + std::to_string(fs::file_size(input.path)) +
                               " bytes long; a file of its kind is at most " +
                               std::to_string(loader.sizeLimit) + " bytes";
            }
            inputs.push_back(input);
        }
        for (const UnusableInput& input : inputs) {
            SCOPED_TRACE(std::string(loader.name) + ", " + input.what);
            const BoundedRun run = testing_support::runBounded(
                [&] { return loadMessage(loader, input.path); }, std::chrono::seconds(20));
            ASSERT_TRUE(run.finished) << "the load did not return";
            EXPECT_LT(run.peakGrowthKiB, kMostGrowthKiB);
            const std::string code = run.text.substr(0, run.text.find('\n'));
            const std::string message = run.text.substr(run.text.find('\n') + 1);
            EXPECT_NE(message.find(input.path.string()), std::string::npos) << message;
            if (input.what == "a huge claim on a tiny body") {
                EXPECT_EQ(code, "2");
                EXPECT_NE(message.find("File reading error or format error."), std::string::npos)
                    << message;
            } else if (input.reason.rfind("it is ", 0) == 0 && code == "2") {
                // Too long: refused before it is read.
                EXPECT_NE(message.find("The value refused: " + input.reason + "."),
                          std::string::npos)
                    << message;
            } else {
                EXPECT_EQ(code, "1");
                EXPECT_NE(message.find(
                              "Cannot read specified file.\n\nThe reason: " + input.reason + "."),
                          std::string::npos)
                    << message;
            }
        }
    }
}

}  // namespace
}  // namespace lumora
