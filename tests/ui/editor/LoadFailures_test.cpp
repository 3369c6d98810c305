// Load Profile and Load Preset, clicked with the mouse in the window, on
// files that cannot be used: a refused preset names the field and value as
// the command-line tool does, a file that cannot be read is not called
// missing, and the settings stay as they were. Every failure of the four
// file buttons is worded for its own operation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/PXTask.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "profiles/FileErrorMessages.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileFile.h"
#include "profiles/SettingsValidation.h"
#include "tests/support/UnusableInputs.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class LoadFailuresTest : public testing::ProfilePageFixture {
protected:
    LoadFailuresTest() : ProfilePageFixture("LoadFailures") {}

    QString writePreset(const FilterSettings& settings, const QString& name) {
        const QString path = environment_.root() + "/" + name + ".lfp";
        EXPECT_EQ(saveFilterPreset(&settings, QFile::encodeName(path).constData()), 0);
        return path;
    }
};

// One damaged byte image of a record: a value written over one field.
struct Damage {
    size_t offset;
    bool flag;  // one byte, else a float
    float value;
    std::string name() const {
        return std::to_string(offset) +
               (flag ? "=" + std::to_string(int(value)) : "=" + std::to_string(value));
    }
};

// Every float field with NaN, infinities, a negative and a huge value, and
// every flag byte with values that are no flag.
std::vector<Damage> everyDamage() {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1.0f, 1e30f};
    std::vector<Damage> damages;
    for (size_t offset = 0; offset < offsetof(FilterSettings, channelSharpening); offset += 4) {
        for (const float v : bad) damages.push_back({offset, false, v});
    }
    for (size_t offset = offsetof(FilterSettings, channelSharpening);
         offset < offsetof(FilterSettings, reserved); ++offset) {
        for (const float v : {2.0f, 255.0f}) damages.push_back({offset, true, v});
    }
    return damages;
}

TEST_F(LoadFailuresTest, ARefusedPresetNamesTheFieldAndValueAsTheToolDoes) {
    openWithProfile();
    const FilterSettings good = defaultFilterSettings[1];
    clickFileButton(FileButton::loadPreset, writePreset(good, "good"));
    ASSERT_TRUE(messages.empty());
    ASSERT_EQ(*task.filterSettings, good);
    int refused = 0;
    for (const Damage& d : everyDamage()) {
        SCOPED_TRACE(d.name());
        FilterSettings damaged = good;
        auto* bytes = reinterpret_cast<uint8_t*>(&damaged);
        if (d.flag) {
            bytes[d.offset] = uint8_t(d.value);
        } else {
            std::memcpy(bytes + d.offset, &d.value, sizeof d.value);
        }
        const std::string fault = filterSettingsFault(damaged);
        messages.clear();
        const QString file = writePreset(damaged, "damaged");
        clickFileButton(FileButton::loadPreset, file);
        if (fault.empty()) {
            EXPECT_TRUE(messages.empty()) << "a usable record loads";
            clickFileButton(FileButton::loadPreset, writePreset(good, "good"));
            continue;
        }
        ++refused;
        ASSERT_EQ(messages.size(), 1u);
        const QString text = messages[0].text;
        EXPECT_EQ(text.toStdString(), "Lumora tried to load filter preset from file:\n " +
                                          file.toStdString() +
                                          ".\n\nFile reading error or format error.\n\nThe "
                                          "value refused: " +
                                          fault + ".");
        EXPECT_EQ(*task.filterSettings, good);
        if (refused == 1) testing::saveMessageBoxShot(messages[0], "load-refused-preset.png");
    }
    // Every flag and every value outside its range is refused.
    EXPECT_GE(refused, 100);

    // A later failure names its own refused value (the file's length), none
    // of an earlier one.
    const QString large = environment_.root() + "/large.lfp";
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(int(kPresetFileSizeLimit) + 1, '\0'));
    file.close();
    messages.clear();
    clickFileButton(FileButton::loadPreset, large);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Lumora tried to load filter preset from file:\n " + large +
                  ".\n\nFile reading error or format error.\n\nThe value refused: it is " +
                  QString::number(kPresetFileSizeLimit + 1) +
                  " bytes long; a file of its kind is at most " +
                  QString::number(kPresetFileSizeLimit) + " bytes.");
}

TEST_F(LoadFailuresTest, AFileThatCannotBeReadIsNotCalledMissing) {
    openWithProfile();
    const QString root = environment_.root();
    QDir().mkpath(root + "/folder.dnp");
    QDir().mkpath(root + "/folder.lfp");
    const std::string kMissing = "Specified file does not exist on the hard drive.";
    struct Case {
        const char* name;
        FileButton button;
        QString path;
        bool missing;
        std::string reason;
    };
    const Case cases[] = {
        {"missing profile", FileButton::loadProfile, root + "/none.dnp", true, ""},
        {"missing preset", FileButton::loadPreset, root + "/none.lfp", true, ""},
        {"profile that is a folder", FileButton::loadProfile, root + "/folder.dnp", false,
         "The reason: it is a folder."},
        {"preset that is a folder", FileButton::loadPreset, root + "/folder.lfp", false,
         "The reason: it is a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        clickFileButton(c.button, c.path);
        ASSERT_EQ(messages.size(), 1u);
        const std::string text = messages[0].text.toStdString();
        EXPECT_EQ(text.find(kMissing) != std::string::npos, c.missing) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        testing::saveMessageBoxShot(messages[0],
                                    QString("load-failure-%1.png").arg(int(&c - cases)));
    }
}

// Load Profile and Load Preset on every kind of thing at the name that is no
// regular file and on every file that breaks its format's bounds: one
// message naming the file and what stands there, at once (a FIFO no one
// writes included), and the task keeps what it had.
TEST_F(LoadFailuresTest, EveryUnusableInputIsRefusedAtOnceNamingIt) {
    openWithProfile();
    const fs::path root = environment_.root().toStdString();
    struct Load {
        FileButton button;
        const char* extension;
        int64_t sizeLimit;
    };
    const Load loads[] = {{FileButton::loadProfile, ".dnp", kProfileFileSizeLimit},
                          {FileButton::loadPreset, ".lfp", kPresetFileSizeLimit}};
    int shot = 0;
    for (const Load& load : loads) {
        const testing_support::NotRegularFiles kinds(root, load.extension);
        std::vector<testing_support::UnusableInput> inputs = kinds.inputs();
        // A saved file cut after its header: the header claims a body (a
        // noise sample, a record) that is not there.
        const QString whole = environment_.root() + "/whole" + load.extension;
        if (load.button == FileButton::loadProfile) {
            ASSERT_EQ(task.profile->saveToFile(QFile::encodeName(whole).constData(), true), 0);
        } else {
            ASSERT_EQ(saveFilterPreset(task.filterSettings, QFile::encodeName(whole).constData()),
                      0);
        }
        QFile wholeFile(whole);
        ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
        const QByteArray header = wholeFile.read(sizeof(PresetFileHeader));
        for (testing_support::UnusableInput input :
             testing_support::oversizedFiles(root, load.extension, header.toStdString())) {
            if (input.what != "a huge claim on a tiny body") {
                input.reason = "it is " + std::to_string(fs::file_size(input.path)) +
                               " bytes long; a file of its kind is at most " +
                               std::to_string(load.sizeLimit) + " bytes";
            }
            inputs.push_back(input);
        }
        const FilterSettings settingsBefore = *task.filterSettings;
        const uint32_t profileBefore = task.profile->checksum;
        for (const testing_support::UnusableInput& input : inputs) {
            SCOPED_TRACE(input.path.string());
            messages.clear();
            // A read left waiting on the FIFO is let go, so that the test fails
            // instead of hanging.
            const fs::path fifo = kinds.inputs()[0].path;
            std::atomic<bool> done{false};
            std::thread watchdog([&] {
                for (int tick = 0; tick < 200 && !done; ++tick)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (done) return;
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            });
            const auto start = std::chrono::steady_clock::now();
            clickFileButton(load.button, QString::fromStdString(input.path.string()));
            const auto took = std::chrono::steady_clock::now() - start;
            done = true;
            watchdog.join();
            EXPECT_LT(took, std::chrono::seconds(10));
            ASSERT_EQ(messages.size(), 1u);
            const std::string text = messages[0].text.toStdString();
            EXPECT_NE(text.find(input.path.string()), std::string::npos) << text;
            if (!input.reason.empty())
                EXPECT_NE(text.find(input.reason), std::string::npos) << text;
            EXPECT_EQ(*task.filterSettings, settingsBefore);
            EXPECT_EQ(task.profile->checksum, profileBefore);
            if (input.what == "FIFO" || input.what == "1 GB sparse file")
                testing::saveMessageBoxShot(messages[0],
                                            QString("load-unusable-input-%1.png").arg(shot++));
        }
    }
}

// Each of the four file operations, clicked in the window, on every kind of
// target it fails on: the message opens with that operation's own words and
// the file, names no other operation, and a file of the other kind gets the
// loader's own sentence.
TEST_F(LoadFailuresTest, EveryFileFailureIsWordedForItsOwnOperation) {
    openWithProfile();
    const QString root = environment_.root();
    struct Operation {
        FileButton button;
        std::string (*message)(std::string, int);
        const char* extension;
        bool save;
    };
    const Operation operations[] = {
        {FileButton::saveProfile, saveProfileErrorMessage, "dnp", true},
        {FileButton::loadProfile, loadProfileErrorMessage, "dnp", false},
        {FileButton::savePreset, savePresetErrorMessage, "lfp", true},
        {FileButton::loadPreset, loadPresetErrorMessage, "lfp", false},
    };
    enum class Target { folderOfTheName, missingFolder, fileOfTheOtherKind };
    QDir().mkpath(root + "/folder.dnp");
    QDir().mkpath(root + "/folder.lfp");
    // A preset under a profile's name and a profile under a preset's.
    ASSERT_EQ(
        saveFilterPreset(task.filterSettings, QFile::encodeName(root + "/other.dnp").constData()),
        0);
    ASSERT_EQ(task.profile->saveToFile(QFile::encodeName(root + "/other.lfp").constData(), false),
              0);
    int shot = 0;
    for (const Operation& op : operations) {
        for (const Target target :
             {Target::folderOfTheName, Target::missingFolder, Target::fileOfTheOtherKind}) {
            // Saving over a file of the other kind replaces it: no failure.
            if (op.save && target == Target::fileOfTheOtherKind) continue;
            const QString name = target == Target::folderOfTheName ? "/folder."
                                 : target == Target::missingFolder ? "/missing/file."
                                                                   : "/other.";
            const QString path = root + name + op.extension;
            SCOPED_TRACE(op.message("", 0) + " " + path.toStdString());
            messages.clear();
            clickFileButton(op.button, path);
            ASSERT_EQ(messages.size(), 1u);
            const std::string text = messages[0].text.toStdString();
            EXPECT_EQ(text.rfind(op.message(path.toStdString(), 0), 0), 0u) << text;
            for (const Operation& other : operations) {
                if (&other == &op) continue;
                const std::string opening = other.message("F", 0);
                EXPECT_EQ(text.find(opening.substr(0, opening.find(":\n"))), std::string::npos)
                    << text;
            }
            if (target == Target::fileOfTheOtherKind) {
                EXPECT_NE(text.find(op.message("", 3)), std::string::npos) << text;
            }
            testing::saveMessageBoxShot(messages[0],
                                        QString("file-failure-own-words-%1.png").arg(shot++));
        }
    }
}

}  // namespace
}  // namespace lumora
