#include "host/PrivateDataBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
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

}  // namespace
}  // namespace lumora
