// The door every settings file goes through: every kind of thing at a
// store's name that is no regular file, and every file too long to be a
// settings file, is passed over at once with one warning naming it and why;
// its store reads nothing and writes nowhere, and what stands at the name
// stays as it was. The user's and the machine's stores, the binary store
// beside them and the window's write check all take it from the door.

#include "app/SettingsFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/BinarySettings.h"
#include "app/SettingsCommit.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "platform/ErrorConsole.h"
#include "tests/app/support/QtTestSupport.h"
#include "tests/support/BoundedRun.h"
#include "tests/support/UnusableInputs.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::BoundedRun;
using testing_support::UnusableInput;

// Every row of what may stand at a settings file's name and why the door
// passes it over. A settings file has no header that claims a size: its
// bound is its length alone.
std::vector<UnusableInput> passedOverInputs(const testing_support::NotRegularFiles& kinds,
                                            const fs::path& folder) {
    // Each row's store is written: never where a system's device stands.
    std::vector<UnusableInput> inputs = kinds.writableInputs();
    for (UnusableInput input : testing_support::oversizedFiles(folder, ".conf", "")) {
        if (input.what == "a huge claim on a tiny body") continue;
        input.reason = "it is " + std::to_string(fs::file_size(input.path)) +
                       " bytes long; a settings file is at most 1048576 bytes";
        inputs.push_back(input);
    }
    return inputs;
}

// What stands at a name: its kind and length, as lstat and stat see them.
std::string standing(const fs::path& path) {
    struct stat link {
    }, target{};
    const bool linked = ::lstat(path.c_str(), &link) == 0;
    const bool reached = ::stat(path.c_str(), &target) == 0;
    return std::to_string(linked ? link.st_mode : 0) + "/" +
           std::to_string(reached ? target.st_mode : 0) + "/" +
           std::to_string(reached && S_ISREG(target.st_mode) ? target.st_size : 0);
}

// In a child: the store opened twice on path (a second opening must not
// warn again), what it reads and whether a write reaches anything; then
// the error log's lines.
std::string openTwiceAndWrite(const fs::path& path, const fs::path& log) {
    const int console = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    setErrorConsoleDescriptor(console);
    resetErrorConsole();
    std::string report;
    for (int opening = 0; opening < 2; ++opening) {
        const std::unique_ptr<QSettings> store = openSettingsFile(QString::fromStdString(path));
        const int read = store->allKeys().size();
        store->setValue(QStringLiteral("Kept"), 1);
        store->sync();
        report += passedOverReason(*store).toStdString() + "|" +
                  settingsFileName(*store).toStdString() + "|" + std::to_string(read) + "|" +
                  std::to_string(int(store->status())) + "\n";
    }
    ::close(console);
    std::ifstream lines(log);
    return report + std::string(std::istreambuf_iterator<char>(lines), {});
}

TEST(SettingsFileTest, WhatIsNoSettingsFileIsPassedOverAtOnceWithOneWarning) {
    const fs::path folder = testing::testFolder("SettingsFile");
    const testing_support::NotRegularFiles kinds(folder, ".conf");
    for (const UnusableInput& input : passedOverInputs(kinds, folder)) {
        SCOPED_TRACE(input.what);
        const std::string before = standing(input.path);
        const fs::path log = folder / "error.log";
        const BoundedRun run = testing_support::runBounded(
            [&] { return openTwiceAndWrite(input.path, log); }, std::chrono::seconds(20));
        ASSERT_TRUE(run.finished) << "the store's opening did not return";
        // It reads nothing, its write fails, and it says which file it stands for.
        const std::string opened = input.reason + "|" + input.path.string() + "|0|" +
                                   std::to_string(QSettings::AccessError) + "\n";
        EXPECT_EQ(run.text, opened + opened + kErrorConsoleTitle + std::string("\n") +
                                "Warning: the settings file " + input.path.string() +
                                " is passed over: " + input.reason +
                                "; the settings in it are neither read nor kept.\n");
        EXPECT_LT(run.peakGrowthKiB, 16 * 1024);
        EXPECT_EQ(standing(input.path), before);
    }
}

// The bound is the file's length, at the byte; a missing file is no problem.
TEST(SettingsFileTest, AFileUpToTheBoundIsReadAndAMissingOneIsMade) {
    const fs::path folder = testing::testFolder("SettingsFile");
    const std::string line = "[General]\nNumThreads=3\n";
    for (const qint64 length :
         {qint64(line.size()), kSettingsFileSizeLimit, kSettingsFileSizeLimit + 1}) {
        SCOPED_TRACE(length);
        const fs::path path = folder / ("s" + std::to_string(length) + ".conf");
        std::ofstream(path) << line << std::string(size_t(length) - line.size(), '\n');
        const std::unique_ptr<QSettings> store = openSettingsFile(QString::fromStdString(path));
        const bool over = length > kSettingsFileSizeLimit;
        EXPECT_EQ(passedOverReason(*store).isEmpty(), !over);
        EXPECT_EQ(store->value(QStringLiteral("NumThreads")).toInt(), over ? 0 : 3);
    }
    const fs::path made = folder / "new" / "made.conf";
    {
        const std::unique_ptr<QSettings> store = openSettingsFile(QString::fromStdString(made));
        EXPECT_TRUE(passedOverReason(*store).isEmpty());
        store->setValue(QStringLiteral("Kept"), 7);
    }
    EXPECT_EQ(QSettings(QString::fromStdString(made), QSettings::IniFormat).value("Kept").toInt(),
              7);
}

// The process-wide stores come through the door: the user's store on a
// FIFO is passed over (its defaults are used, nothing is kept and the
// window's write check names the user's file and why), the machine's store
// and the binary store beside the user's likewise.
TEST(SettingsFileTest, TheStoresAndTheBinaryStoreBesideThemPassOverAFifo) {
    testing::TemporarySettings temp("SettingsFileStores");
    struct Store {
        const char* name;
        QString path;
    };
    const Store stores[] = {
        {"user", settingsStorePath(QSettings::UserScope)},
        {"machine", settingsStorePath(QSettings::SystemScope)},
    };
    EXPECT_EQ(stores[0].path, temp.root() + "/user/Korvane/Lumora AVX 64.conf");
    EXPECT_EQ(stores[1].path, temp.root() + "/machine/Korvane/Lumora AVX 64.conf");
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        QDir().mkpath(QFileInfo(store.path).absolutePath());
        ASSERT_EQ(::mkfifo(QFile::encodeName(store.path).constData(), 0600), 0);
        const BoundedRun run = testing_support::runBounded(
            [&] {
                setErrorConsoleDescriptor(::open("/dev/null", O_WRONLY));
                createSettingsStores();
                QSettings& opened = store.name[0] == 'u' ? *userSettings : *machineSettings;
                const std::string seen =
                    std::to_string(readIntSetting(opened, QStringLiteral("StartCount"), 11)) + "|" +
                    std::to_string(writeIntSetting(opened, QStringLiteral("StartCount"), 5)) + "|" +
                    settingsWriteProblem(opened).toStdString() + "|" +
                    settingsFileName(opened).toStdString();
                deleteSettingsStores();
                return seen;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(run.finished) << "the stores' opening did not return";
        EXPECT_EQ(run.text, "11|0|it is a FIFO, not a regular file|" + store.path.toStdString());
        ::unlink(QFile::encodeName(store.path).constData());
    }
    // The binary store beside a store that can be written.
    auto user = temp.userStore();
    user->setValue(QStringLiteral("StartCount"), 1);
    user->sync();
    const QString binary = binarySettingsPath(*user);
    ASSERT_FALSE(binary.isEmpty());
    ASSERT_EQ(::mkfifo(QFile::encodeName(binary).constData(), 0600), 0);
    const BoundedRun run = testing_support::runBounded(
        [&] {
            char buffer[8] = {};
            return std::to_string(readBinarySetting(*user, QStringLiteral("JobWin"), buffer, 8)) +
                   "|" +
                   std::to_string(writeBinarySetting(*user, QStringLiteral("JobWin"), buffer, 8));
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(run.finished) << "the binary store's opening did not return";
    EXPECT_EQ(run.text, "-1|0");
}

}  // namespace
}  // namespace lumora
