// The private copy of the user's settings that --threads and --gpu make:
// over a table of damaged settings files, the copy reads as the plug-in
// reads the user's file, with only the chosen values changed, and the
// user's file stays as it was.

#include "host/tools/HostRunSettings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "GpuClipFixture.h"
#include "HostToolRun.h"
#include "app/SettingsFile.h"
#include "gpu/PoclSelection.h"
#include "gpu/opencl/OpenClDevicePolicy.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The text is a std::string and not a C string because some of the files contain zero bytes.
struct DamagedFile {
    const char* name;
    std::string text;
};

// Damaged lines of every kind Qt's reader meets, each with good lines
// around it where it can have them.
std::vector<DamagedFile> damagedFiles() {
    // Entries with zero bytes need the s suffix: without it the literal would end at its first
    // zero, and "/a\0b" would shrink to "/a". The last entry adds 2 << 20, or 2097152, line ends.
    return {
        {"a stray line", "[General]\nNumThreads=2\njust a line\nColorTheme=1\n"},
        {"nothing but a stray line", "just a line"},
        {"a cut section header", "[Gen"},
        {"a cut section header between keys", "[General]\nColorTheme=1\n[Gen\nNumThreads=2\n"},
        {"a key without a value", "[General]\nNumThreads\nColorTheme=1\n"},
        {"a value without a key", "[General]\n=5\nColorTheme=1\n"},
        {"values of the wrong kind", "[General]\nNumThreads=abc\nUseOnlyGPU=maybe\n"},
        {"binary garbage", "\x01\x02\xff\xfe[General\x00\x10=\n\x80"s},
        {"CRLF line ends", "[General]\r\nColorTheme=1\r\nNumThreads=2\r\n"},
        {"an empty file", ""},
        {"a byte order mark", "\xef\xbb\xbf[General]\nColorTheme=1\n"},
        {"a zero byte in a value", "[General]\nProfileDir=/a\0b\nColorTheme=1\n"s},
        {"a long line", "[General]\nProfileDir=" + std::string(100000, 'p') + "\n"},
        {"an open quote", "[General]\nProfileDir=\"/a/b\nColorTheme=1\n"},
        {"a damaged variant", "[General]\nWin=@Variant(\0\0\0\x7f\xff)\n"s},
        {"a cut byte array", "[General]\nJobWin=@ByteArray(abc\n"},
        {"a key twice", "[General]\nNumThreads=2\nNumThreads=5\n"},
        {"a section twice", "[General]\nColorTheme=1\n[Other]\nA=1\n[Other]\nB=2\n"},
        {"escapes in keys", "[General]\na%2Fb=1\nc\\d=2\n%ZZ=3\n"},
        {"comments", "; a comment\n#another\n[General]\nColorTheme=1\n"},
        {"the chosen values already set",
         "[General]\nGPUDevices=junk\nUseOnlyGPU=1\nNumThreads=9\n"},
        {"longer than a settings file", "[General]\nColorTheme=1\n" + std::string(2 << 20, '\n')},
    };
}

// Every value of a settings file as the plug-in's store reads it.
std::map<QString, QVariant> valuesAsThePluginReads(const fs::path& file) {
    // The user's file and the copy are both read through this same opener, so a difference between
    // two maps comes from the files and not from the way of reading.
    const std::unique_ptr<QSettings> store = openSettingsFile(QString::fromStdString(file));
    std::map<QString, QVariant> values;
    for (const QString& key : store->allKeys()) values[key] = store->value(key);
    return values;
}

// XDG_CONFIG_HOME as a test found it, put back at its end.
class SavedConfigHome {
public:
    // Remembers separately whether the variable existed, as an empty value and a missing one are
    // put back differently. The value is copied because later setenv calls may invalidate the
    // pointer.
    SavedConfigHome() : had_(std::getenv("XDG_CONFIG_HOME") != nullptr) {
        if (had_) saved_ = std::getenv("XDG_CONFIG_HOME");
    }
    // Runs as well when a failed ASSERT leaves the test early.
    ~SavedConfigHome() {
        if (had_)
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

private:
    bool had_;
    std::string saved_;
};

TEST(HostRunSettingsTest, ThePrivateCopyReadsAsThePluginReadsEveryDamagedFile) {
    // Without a PoCL device the --threads half still runs, and only the --gpu choice is left out.
    const bool gpu = test::selectPocl();
    const fs::path folder = gpuTestFolder("HostRunSettingsDamaged");
    const fs::path user = folder / "home" / "config";
    const fs::path file = user / "Korvane" / "Lumora AVX 64.conf";
    const SavedConfigHome savedHome;
    const OpenClDevicePolicy savedPolicy = openClDevicePolicy();
    if (gpu) setOpenClDevicePolicy(poclDevicePolicy());
    struct Choice {
        const char* name;
        PrivateRunSettings::Choice choice;
    };
    // A thread count of 0 means that no count was chosen. The first choice sets 3 threads and no
    // device, the second device 0 alone with the CPU left out.
    std::vector<Choice> choices = {{"--threads 3", {3, {}, false, false}}};
    if (gpu) choices.push_back({"--gpu 0 --gpu-only", {0, {0}, true, false}});
    for (const DamagedFile& damaged : damagedFiles()) {
        // Binary mode writes the bytes as they stand in the table, and the temporary stream closes
        // the file before it is read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged.text;
        const std::map<QString, QVariant> read = valuesAsThePluginReads(file);
        for (const Choice& choice : choices) {
            SCOPED_TRACE(std::string(damaged.name) + ", " + choice.name);
            // Has to be set anew in each round, because the settings object of the round before
            // pointed the variable at its own copy.
            setenv("XDG_CONFIG_HOME", user.c_str(), 1);
            // Lives to the end of the round, so that the copy is still there while it is read
            // below.
            const PrivateRunSettings settings(choice.choice);
            const fs::path copy =
                fs::path(std::getenv("XDG_CONFIG_HOME")) / "Korvane" / "Lumora AVX 64.conf";
            // If both paths were the same, the file would be compared with itself.
            ASSERT_NE(copy, file);
            std::map<QString, QVariant> expected = read;
            expected.erase(QString());  // no lookup finds a value without a name
            const std::map<QString, QVariant> copied = valuesAsThePluginReads(copy);
            // For the file that already holds the chosen keys, --threads 3 turns NumThreads from 9
            // into 3 and leaves GPUDevices=junk and UseOnlyGPU=1 alone. The expected values are
            // strings, the form in which an INI file gives them back.
            if (choice.choice.threads > 0) {
                expected[QStringLiteral("NumThreads")] = QStringLiteral("3");
            } else {
                expected[QStringLiteral("UseOnlyGPU")] = QStringLiteral("true");
                ASSERT_EQ(copied.count(QStringLiteral("GPUDevices")), 1u);
                // The stored text depends on the machine's device, so it is taken over from the
                // copy. What is checked is that the key exists and that the junk from the file is
                // gone.
                expected[QStringLiteral("GPUDevices")] = copied.at(QStringLiteral("GPUDevices"));
                EXPECT_NE(expected[QStringLiteral("GPUDevices")].toString(),
                          QStringLiteral("junk"));
            }
            // Comparing whole maps also catches a key that was lost or added on the way.
            EXPECT_EQ(copied, expected);
            EXPECT_EQ(fileText(file), damaged.text) << "the user's file was changed";
        }
    }
    // Comes before the skip, which returns from the test at once. The skip itself stands last so
    // that the --threads checks have already run.
    setOpenClDevicePolicy(savedPolicy);
    if (!gpu) GTEST_SKIP() << "--gpu: " << test::poclSkipReason();
}

}  // namespace
}  // namespace lumora
