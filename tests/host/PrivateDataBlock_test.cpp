#include "host/PrivateDataBlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "HostToolRun.h"
#include "engine/NoiseProfile.h"

namespace lumora {
namespace {

int32_t wordAt(const std::vector<uint8_t>& block, size_t offset) {
    int32_t word = 0;
    std::memcpy(&word, block.data() + offset, sizeof word);
    return word;
}

TEST(PrivateDataBlockTest, ApplyWritesProfileSettingsAndEndWordAndKeepsTheFormatWord) {
    std::vector<uint8_t> block(kPrivateDataBytes, 0);
    const int32_t formatWord = 7;
    std::memcpy(block.data(), &formatWord, sizeof formatWord);
    NoiseProfile profile;
    profile.analysis.built = 1;
    // A built profile holds statistics the filter can use.
    for (PlaneStatistics& stats : profile.analysis.planeStats)
        std::fill(std::begin(stats.values), std::end(stats.values), 1.0f);
    std::strcpy(profile.deviceName, "test camera");
    FilterSettings settings = defaultFilterSettings[0];
    settings.smoothEdges = 1;
    ASSERT_TRUE(applyToPrivateData(block, profile, settings));
    EXPECT_EQ(wordAt(block, 0), 7);
    EXPECT_EQ(wordAt(block, 10092), -1);
    EXPECT_EQ(privateDataSettings(block), settings);
    NoiseProfile read;
    EXPECT_EQ(read.loadFromBuffer(block.data() + 92, 10000, nullptr), 0);
    EXPECT_STREQ(read.deviceName, "test camera");
    EXPECT_NE(read.analysis.built, 0);
}

// A block file is taken only at its exact size: one byte short or over,
// empty or twice as long, it is refused naming the file, and the caller's
// block is not taken from it.
TEST(PrivateDataBlockTest, ABlockFileIsReadOnlyAtItsExactSize) {
    const std::string path = (freshTestFolder("PrivateDataBlock") / "private.bin").string();
    for (size_t size : {size_t{0}, kPrivateDataBytes - 1, kPrivateDataBytes, kPrivateDataBytes + 1,
                        2 * kPrivateDataBytes}) {
        SCOPED_TRACE(size);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, '\x5A');
        std::vector<uint8_t> block;
        std::string error;
        const bool read = readBlockFile(path, block, error);
        if (size == kPrivateDataBytes) {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(block, std::vector<uint8_t>(kPrivateDataBytes, 0x5A));
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, path + " does not hold a block of 10096 bytes");
        }
    }
}

// The reader itself refuses what is no regular file, naming its kind and
// never waiting on a FIFO, whatever its callers looked at before: a name
// may change between their look and the read.
TEST(PrivateDataBlockTest, TheReaderRefusesWhatIsNoRegularFileByItsKind) {
    const std::filesystem::path folder = freshTestFolder("PrivateDataBlockKinds");
    struct Kind {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const Kind kinds[] = {
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         "it is a folder"},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
         "it is a FIFO, not a regular file"},
        {"dangling link",
         [](const std::string& p) { std::filesystem::create_symlink("nowhere", p); },
         "it is a link to nowhere, which does not exist"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = (folder / kind.name).string();
        kind.make(path);
        auto reading = std::async(std::launch::async, [&] {
            std::vector<uint8_t> block;
            std::string error;
            const bool read = readBlockFile(path, block, error);
            return std::make_pair(read, error);
        });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Releases a reader blocked in open(), so that the failure ends.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the reader waited on it";
        }
        const auto [read, error] = reading.get();
        EXPECT_FALSE(read);
        EXPECT_EQ(error, "cannot load the block " + path + ": " + kind.reason);
    }
}

}  // namespace
}  // namespace lumora
