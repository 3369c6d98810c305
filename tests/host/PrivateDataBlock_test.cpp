#include "host/PrivateDataBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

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

}  // namespace
}  // namespace lumora
