#include "engine/NoiseProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include "engine/NoiseSampleCodec.h"
#include "engine/foundation/Hash.h"
#include "engine/foundation/Malloc.h"
#include "engine/image/Image.h"
#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes noisyPlane(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes plane(size_t(width) * height);
    for (auto& b : plane) b = uint8_t(120 + rng() % 16);
    return plane;
}

// Stores the three planes as the profile's compressed noise sample.
void storeSample(NoiseProfile& profile, int width, int height, const Bytes planes[3]) {
    profile.releaseNoiseSample();
    for (int c = 0; c < 3; ++c) {
        Bytes stream(planes[c].size() * 2 + 16);
        const int32_t size = encodeDeltaBytes(planes[c].data(), int64_t(planes[c].size()),
                                              stream.data(), uint32_t(stream.size()));
        profile.samplePlanes[c] = static_cast<uint8_t*>(Malloc(size, 0));
        std::memcpy(profile.samplePlanes[c], stream.data(), size_t(size));
        profile.samplePlaneSizes[c] = size;
    }
    profile.sampleWidth = width;
    profile.sampleHeight = height;
    profile.hasNoiseSample = 1;
}

void setExif(NoiseProfile& profile, const Bytes& bytes) {
    profile.exif.allocate(bytes.size());
    std::memcpy(profile.exif.data, bytes.data(), bytes.size());
}

// A built profile with texts, EXIF bytes and a 40 x 30 noise sample.
class NoiseProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int c = 0; c < 3; ++c) planes[c] = noisyPlane(40, 30, c + 1);
        std::strcpy(full.deviceName, "Camcorder X");
        std::strcpy(full.deviceModeText, "ISO 1600");
        full.analysis.built = 1;
        full.analysis.colourModel = cmRgb;
        full.analysis.planeMeans[1] = 128.0f;
        full.analysis.planeStats[2][PlaneStatistics::bandPeakWord(1)] = 3.5f;
        full.levelTables.tables[1][4].level = 1.7f;
        full.sourceImageHash = 0x1234;
        setExif(full, {'E', 'x', 'i', 'f', 0, 0, 42});
        storeSample(full, 40, 30, planes);
        full.updateChecksum();
    }

    Bytes planes[3];
    NoiseProfile full;
};

uint32_t emptyTextsChecksum(const NoiseProfile& p) {
    uint32_t expected = 1 + hashBytes(&p.analysis, sizeof p.analysis);
    for (const auto& table : p.levelTables.tables) expected += hashBytes(table, 252);
    return expected + 1 + 2 * hashString("");
}

bool sameEntry(const NoiseLevelEntry& a, const NoiseLevelEntry& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(NoiseProfileLayoutTest, NewProfileIsEmptyWithDefaults) {
    const NoiseProfile p;
    EXPECT_EQ(p.analysis.colourModel, cmLumaRec601);
    EXPECT_EQ(p.analysis.built, 0);
    EXPECT_EQ(p.analysis.areaClass, 0);
    for (uint8_t c : p.analysis.clipped) EXPECT_EQ(c, 0);
    const NoiseLevelEntry reset{};
    for (const auto& table : p.levelTables.tables)
        for (const auto& e : table) EXPECT_TRUE(sameEntry(e, reset));
    EXPECT_EQ(reset.level, 1.0f);
    EXPECT_EQ(reset.bandFactors[3], 1.0f);
    EXPECT_EQ(p.levelTables.mergeMode, mmReplace);
    EXPECT_EQ(p.levelTables.undoAvailable, 0);
    EXPECT_EQ(p.exif.size, 0u);
    EXPECT_EQ(p.deviceName[0], 0);
    EXPECT_EQ(p.deviceModeText[0], 0);
    EXPECT_EQ(p.hasNoiseSample, 0);
    EXPECT_EQ(p.sourceImageHash, 0u);
    EXPECT_EQ(p.checksum, 0u);
}

TEST(NoiseProfileLayoutTest, AnalysisGapsAreZeroSoTheBlockHashIsStable) {
    NoiseProfile p;
    p.analysis.built = 1;
    p.analysis.clipped[2] = 1;
    ProfileAnalysis copy;
    copy = p.analysis;
    for (const ProfileAnalysis* a : {&p.analysis, &copy}) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(a);
        for (size_t gap : {4277, 4278, 4279, 4287}) EXPECT_EQ(bytes[gap], 0) << gap;
    }
    EXPECT_EQ(hashBytes(&copy, sizeof copy), hashBytes(&p.analysis, sizeof p.analysis));
}

TEST(NoiseProfileLayoutTest, StatisticsWordsFollowTheStoredOrder) {
    EXPECT_EQ(PlaneStatistics::amplitudeVariationWord(3, 7), 39);
    EXPECT_EQ(PlaneStatistics::directionalPeakWord(1, 0, 0), 80);
    EXPECT_EQ(PlaneStatistics::residualPeakWord(2, 3), 155);
    EXPECT_EQ(PlaneStatistics::coarseResidualPeakWord(2, 3), 159);
    EXPECT_EQ(lumaLikeChannels[cmRgb][2], 1);
    EXPECT_EQ(lumaLikeChannels[cmLumaRec601][0], 1);
    EXPECT_EQ(lumaLikeChannels[cmLumaMean][1], 0);
}

TEST_F(NoiseProfileTest, AssignmentCopiesEverythingDeeply) {
    NoiseProfile copy;
    copy = full;
    EXPECT_EQ(copy.checksum, full.checksum);
    EXPECT_STREQ(copy.deviceName, "Camcorder X");
    EXPECT_EQ(copy.levelTables.tables[1][4].level, 1.7f);
    EXPECT_EQ(copy.sourceImageHash, 0x1234u);
    ASSERT_EQ(copy.exif.size, 7u);
    EXPECT_NE(copy.exif.data, full.exif.data);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NE(copy.samplePlanes[c], full.samplePlanes[c]);
        ASSERT_EQ(copy.samplePlaneSizes[c], full.samplePlaneSizes[c]);
        EXPECT_EQ(0, std::memcmp(copy.samplePlanes[c], full.samplePlanes[c],
                                 size_t(full.samplePlaneSizes[c])));
    }
    const uint32_t before = copy.checksum;
    copy.updateChecksum();
    EXPECT_EQ(copy.checksum, before);

    const NoiseProfile constructed(full);
    EXPECT_EQ(constructed.checksum, full.checksum);
    EXPECT_EQ(constructed.hasNoiseSample, 1);
}

TEST_F(NoiseProfileTest, AssignmentTakesOverAStaleChecksum) {
    full.checksum = 12345;
    NoiseProfile copy;
    copy = full;
    EXPECT_EQ(copy.checksum, 12345u);
}

TEST_F(NoiseProfileTest, AssigningAProfileWithoutSampleDropsTheTargetsSample) {
    const NoiseProfile empty;
    full = empty;  // the target's blocks are freed (the leak checker watches)
    EXPECT_EQ(full.hasNoiseSample, 0);
    for (const uint8_t* plane : full.samplePlanes) EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(full.exif.size, 0u);
    EXPECT_EQ(full.checksum, 0u);
    Image out;
    EXPECT_FALSE(full.decodeNoiseSample(out));
    EXPECT_EQ(out.allocated, 0);
}

TEST_F(NoiseProfileTest, SelfAssignmentKeepsTheSample) {
    NoiseProfile& alias = full;
    full = alias;
    Image out;
    ASSERT_TRUE(full.decodeNoiseSample(out));
    EXPECT_EQ(0, std::memcmp(out.planes[0], planes[0].data(), planes[0].size()));
}

TEST_F(NoiseProfileTest, ClearEmptiesTheProfileButKeepsMeasuredValues) {
    full.levelTables.mergeMode = mmKeepLarger;
    full.levelTables.undoTables[0][0].level = 2.0f;
    full.levelTables.undoAvailable = 1;
    full.clear();
    EXPECT_EQ(full.exif.size, 0u);
    EXPECT_EQ(full.exif.data, nullptr);
    EXPECT_EQ(full.deviceName[0], 0);
    EXPECT_EQ(full.deviceModeText[0], 0);
    EXPECT_EQ(full.hasNoiseSample, 0);
    EXPECT_EQ(full.sourceImageHash, 0u);
    EXPECT_EQ(full.analysis.built, 0);
    EXPECT_EQ(full.analysis.colourModel, cmRgb);
    EXPECT_EQ(full.analysis.planeMeans[1], 128.0f);
    EXPECT_EQ(full.levelTables.tables[1][4].level, 1.0f);
    EXPECT_EQ(full.levelTables.mergeMode, mmKeepLarger);
    EXPECT_EQ(full.levelTables.undoTables[0][0].level, 2.0f);
    EXPECT_EQ(full.levelTables.undoAvailable, 0);
    EXPECT_EQ(full.checksum, emptyTextsChecksum(full));
}

TEST_F(NoiseProfileTest, ClearMeasurementsKeepsTheDeviceTexts) {
    full.clearMeasurements();
    EXPECT_STREQ(full.deviceName, "Camcorder X");
    EXPECT_STREQ(full.deviceModeText, "ISO 1600");
    EXPECT_EQ(full.hasNoiseSample, 0);
    EXPECT_EQ(full.exif.size, 0u);
    EXPECT_NE(full.checksum, emptyTextsChecksum(full));
}

TEST_F(NoiseProfileTest, ChecksumCoversContentOnly) {
    struct Change {
        const char* name;
        std::function<void(NoiseProfile&)> apply;
        bool changesChecksum;
    };
    const Change changes[] = {
        {"merge mode", [](NoiseProfile& p) { p.levelTables.mergeMode = mmKeepLarger; }, false},
        {"undo copy", [](NoiseProfile& p) { p.levelTables.undoTables[2][8].level = 9.0f; }, false},
        {"undo flag", [](NoiseProfile& p) { p.levelTables.undoAvailable = 1; }, false},
        {"source hash", [](NoiseProfile& p) { p.sourceImageHash = 77; }, false},
        {"table entry", [](NoiseProfile& p) { p.levelTables.tables[2][8].tooHigh = 1; }, true},
        {"statistics", [](NoiseProfile& p) { p.analysis.blockStats[0][34] = 0.5f; }, true},
        {"area class", [](NoiseProfile& p) { p.analysis.areaClass = 3; }, true},
        {"device name", [](NoiseProfile& p) { p.deviceName[0] = 'K'; }, true},
        {"mode text", [](NoiseProfile& p) { p.deviceModeText[0] = 0; }, true},
        {"EXIF byte", [](NoiseProfile& p) { p.exif.data[6] = 43; }, true},
        {"sample byte", [](NoiseProfile& p) { p.samplePlanes[2][0] ^= 1; }, true},
        {"sample dropped", [](NoiseProfile& p) { p.releaseNoiseSample(); }, true},
    };
    for (const auto& change : changes) {
        NoiseProfile p(full);
        change.apply(p);
        p.updateChecksum();
        EXPECT_EQ(p.checksum != full.checksum, change.changesChecksum) << change.name;
    }
}

TEST_F(NoiseProfileTest, ChecksumToleratesUnterminatedTexts) {
    std::memset(full.deviceName, 'A', sizeof full.deviceName);
    full.updateChecksum();
    std::memset(full.deviceModeText, 'B', sizeof full.deviceModeText);
    full.updateChecksum();  // reads neither text beyond its field
    NoiseProfile copy(full);
    copy.updateChecksum();
    EXPECT_EQ(copy.checksum, full.checksum);
}

TEST_F(NoiseProfileTest, DecodesTheSampleIntoAnEightBitImage) {
    Image out;
    ASSERT_TRUE(out.create(8, 8, stFloat, true, true, false));
    out.contentHash = 0xABCD;
    ASSERT_TRUE(full.decodeNoiseSample(out));
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.height, 30);
    EXPECT_EQ(out.sampleType, stUInt8);
    EXPECT_EQ(out.singleBuffer, 0);
    EXPECT_EQ(out.planes[3], nullptr);
    EXPECT_EQ(out.contentHash, Image::kUnknownHash);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(0, std::memcmp(out.planes[c], planes[c].data(), planes[c].size())) << c;
}

TEST_F(NoiseProfileTest, DamagedSampleDecodesToZerosWithoutOverrun) {
    struct Damage {
        const char* name;
        std::function<void(NoiseProfile&)> apply;
    };
    const Damage damages[] = {
        {"empty plane", [](NoiseProfile& p) { p.samplePlaneSizes[1] = 0; }},
        {"negative size", [](NoiseProfile& p) { p.samplePlaneSizes[1] = -5; }},
        {"garbage plane", [](NoiseProfile& p) { std::memset(p.samplePlanes[1], 0xFF, 4); }},
    };
    for (const auto& damage : damages) {
        NoiseProfile p(full);
        damage.apply(p);
        Image out;
        EXPECT_FALSE(p.decodeNoiseSample(out)) << damage.name;
        ASSERT_EQ(out.allocated, 1) << damage.name;
        EXPECT_EQ(0, std::memcmp(out.planes[0], planes[0].data(), planes[0].size()));
        const auto* plane1 = static_cast<const uint8_t*>(out.planes[1]);
        EXPECT_EQ(std::count(plane1, plane1 + 40 * 30, 0), 40 * 30) << damage.name;
    }
    NoiseProfile zeroSize(full);
    zeroSize.sampleWidth = 0;
    Image out;
    EXPECT_FALSE(zeroSize.decodeNoiseSample(out));
    EXPECT_EQ(out.allocated, 0);
}

std::filesystem::path tempDir() {
    const std::filesystem::path dir = testing_support::testTempRoot() / "NoiseProfileTest";
    std::filesystem::create_directories(dir);
    return dir;
}

TEST_F(NoiseProfileTest, SavesExifBytesAsTheyAre) {
    const auto path = tempDir() / "exif.bin";
    std::filesystem::remove(path);
    EXPECT_EQ(full.saveExifToFile(path.c_str()), 0);
    std::ifstream file(path, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, Bytes({'E', 'x', 'i', 'f', 0, 0, 42}));

    const auto emptyPath = tempDir() / "none.bin";
    std::filesystem::remove(emptyPath);
    EXPECT_EQ(NoiseProfile().saveExifToFile(emptyPath.c_str()), NoiseProfile::kNoExifToSave);
    EXPECT_FALSE(std::filesystem::exists(emptyPath));
    // Unopenable: told, with the system's reason.
    EXPECT_EQ(full.saveExifToFile((tempDir() / "missing" / "x.bin").c_str()), 1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace lumora
