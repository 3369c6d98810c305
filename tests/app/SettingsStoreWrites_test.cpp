// Every settings write of the system against every kind of thing that may
// stand at a store's name (tests/support/StoreTargets.h), put there before
// the store is opened or while it is open, at the store's own file and at
// the binary store beside it. What is not a regular file is refused with
// its reason, the reason the window tells, in bounded time, and nothing at
// the name, where its links lead or in either folder changes; a regular
// file, and a link the user made to one elsewhere, are written as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/BinarySettings.h"
#include "app/OpenClGuard.h"
#include "app/SettingsCommit.h"
#include "app/SettingsFile.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "platform/ErrorConsole.h"
#include "tests/app/support/QtTestSupport.h"
#include "tests/support/BoundedRun.h"
#include "tests/support/StoreTargets.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::StoreTarget;

const char kStoreName[] = "Lumora AVX 64.conf";
const char kBinaryName[] = "Lumora AVX 64.binary.conf";

// A settings write as a writer of the system makes it, and the key it
// writes; true when the value reached the store it writes.
struct Writer {
    const char* name;
    bool writesBinary;
    const char* key;
    std::function<bool(QSettings&)> write;
};

const Writer kWriters[] = {
    {"a value (the start count, the installation)", false, "Written",
     [](QSettings& store) { return writeIntSetting(store, QStringLiteral("Written"), 5); }},
    {"the OpenCL guard", false, "LastOpenCLInitSuccess",
     [](QSettings& store) {
         userSettings = &store;
         writeLastOpenCLInitSuccess(false);
         userSettings = nullptr;
         return store.contains(QStringLiteral("LastOpenCLInitSuccess"));
     }},
    {"changed values into the store read afresh (the window, the preferences)", false, "Written",
     [](QSettings& store) {
         readStoreAfresh(store);
         return writeSettingValues(store, {{QStringLiteral("Written"), 5}});
     }},
    {"a binary value (the places and sizes of windows)", true, "Written",
     [](QSettings& store) {
         return writeBinarySetting(store, QStringLiteral("Written"), "bytes", 5);
     }},
};

// Where the row stands: at the store's file, before it is opened or while
// it is open, or at the binary store's file, which is opened at each write.
enum class Place { storeBeforeOpening, storeWhileOpen, binaryStore };

const char* placeName(Place place) {
    switch (place) {
        case Place::storeBeforeOpening:
            return "store, there before it is opened";
        case Place::storeWhileOpen:
            return "store, put there while it is open";
        case Place::binaryStore:
            return "binary store";
    }
    return "";
}

// What a row's child reports, line by line.
struct RowReport {
    bool made = false;
    std::string reason;
    bool kept = false;
    std::string problem;
    std::vector<std::string> watched;  // before the write
};

// What must stay as it was: both folders and what the name leads to
// (a socket lies in the temporary folder).
std::vector<std::string> watched(const fs::path& row, const fs::path& name) {
    std::vector<std::string> all = testing_support::treeOf(row);
    all.push_back("name " + testing_support::standingOf(name));
    return all;
}

// In the row's child: makes the row, opens the store, writes, reports.
std::string writeRow(const StoreTarget& target, Place place, const Writer& writer,
                     const fs::path& row) {
    setErrorConsoleDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const fs::path store = row / "store";
    const fs::path name = store / (place == Place::binaryStore ? kBinaryName : kStoreName);
    std::optional<std::string> reason;
    if (place == Place::storeBeforeOpening) {
        reason = target.make(name, row / "elsewhere");
    } else {
        testing_support::store_targets::writeStore(store / kStoreName);
    }
    const std::unique_ptr<QSettings> opened =
        openSettingsFile(QString::fromStdString((store / kStoreName).string()));
    if (place == Place::storeWhileOpen) fs::remove(name);
    if (place != Place::storeBeforeOpening) reason = target.make(name, row / "elsewhere");
    if (!reason) return "no\n";
    std::string report = "yes\n" + *reason + "\n";
    const std::vector<std::string> before = watched(row, name);
    report += std::to_string(writer.write(*opened)) + "\n";
    report += settingsWriteProblem(*opened).toStdString() + "\n";
    for (const std::string& line : before) report += line + "\n";
    return report;
}

RowReport parse(const std::string& text) {
    RowReport report;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    report.made = line == "yes";
    if (!report.made) return report;
    std::getline(lines, report.reason);
    std::getline(lines, line);
    report.kept = line == "1";
    std::getline(lines, report.problem);
    while (std::getline(lines, line)) report.watched.push_back(line);
    return report;
}

std::set<std::string> namesOf(const std::vector<std::string>& tree) {
    std::set<std::string> names;
    for (const std::string& line : tree) names.insert(line.substr(0, line.find(' ')));
    return names;
}

std::string fileText(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(SettingsStoreWritesTest, EveryWriterRefusesWhatIsNoRegularFileAndReplacesNothing) {
    const fs::path folder = testing::testFolder("SettingsStoreWrites");
    const testing_support::StoreTargets targets;
    int rows = 0;
    std::set<std::string> notMade;
    for (const StoreTarget& target : targets.rows()) {
        for (const Place place :
             {Place::storeBeforeOpening, Place::storeWhileOpen, Place::binaryStore}) {
            for (const Writer& writer : kWriters) {
                SCOPED_TRACE(std::string(target.what) + " x " + placeName(place) + " x " +
                             writer.name);
                const fs::path row = folder / std::to_string(rows++);
                fs::create_directories(row / "store");
                fs::create_directories(row / "elsewhere");
                const bool binary = place == Place::binaryStore;
                const fs::path name = row / "store" / (binary ? kBinaryName : kStoreName);
                const testing_support::BoundedRun run = testing_support::runBounded(
                    [&] { return writeRow(target, place, writer, row); }, std::chrono::seconds(5));
                const std::vector<std::string> after = watched(row, name);
                testing_support::removeRowSocket(name);
                EXPECT_TRUE(run.finished) << "the write did not return";
                if (!run.finished) continue;
                const RowReport report = parse(run.text);
                if (!report.made) {
                    notMade.insert(target.what);
                    continue;
                }
                if (target.refused) {
                    // A write to the other store is no write to the row's.
                    EXPECT_EQ(report.kept, binary && !writer.writesBinary);
                    EXPECT_EQ(report.problem,
                              binary ? name.string() + ": " + report.reason : report.reason);
                    // A writer of the store's own file replaces that one, a
                    // regular file, where the row is the binary store's.
                    const std::string storeFile = "store/" + std::string(kStoreName) + " ";
                    auto unwritten = [&](std::vector<std::string> tree) {
                        if (!binary || writer.writesBinary) return tree;
                        for (std::string& line : tree) {
                            if (line.rfind(storeFile, 0) == 0) line = storeFile;
                        }
                        return tree;
                    };
                    EXPECT_EQ(unwritten(after), unwritten(report.watched));
                    continue;
                }
                EXPECT_TRUE(report.kept);
                EXPECT_EQ(report.problem, "");
                // The link stays the user's link, the value reaches the file
                // it leads to, and nothing is left beside either.
                EXPECT_EQ(fs::symlink_status(name).type(),
                          std::string(target.what) == "regular file" ? fs::file_type::regular
                                                                     : fs::file_type::symlink);
                EXPECT_TRUE(fs::is_regular_file(name));
                const fs::path written =
                    row / "store" / (writer.writesBinary ? kBinaryName : kStoreName);
                EXPECT_NE(fileText(written).find(writer.key), std::string::npos);
                std::set<std::string> made = namesOf(after);
                made.erase("store/" + std::string(kBinaryName));
                std::set<std::string> before = namesOf(report.watched);
                before.erase("store/" + std::string(kBinaryName));
                EXPECT_EQ(made, before);
            }
        }
    }
    // Only the device nodes need a right the test may lack.
    for (const std::string& what : notMade) EXPECT_NE(what.find("device"), std::string::npos);
    if (!notMade.empty()) std::printf("rows not made here (no mknod): %zu kinds\n", notMade.size());
}

}  // namespace
}  // namespace lumora
