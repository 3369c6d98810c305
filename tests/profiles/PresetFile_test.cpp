#include "profiles/PresetFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "profiles/ProfileFile.h"
#include "tests/profiles/ProfileTestSupport.h"

namespace lumora {
namespace {

using fixtures::Bytes;

// A record with a value in every field, so that completion and copying show.
FilterSettings distinctSettings() {
    FilterSettings s = defaultFilterSettings[0];
    s.noiseLevels[3] = 2.25f;
    s.sharpeningAmounts[2] = 0.5f;
    s.channelSharpening[1] = 1;
    s.smoothEdges = 1;
    s.veryLowFrequency = 1;
    s.highResolution = 1;
    s.lowQuality = 1;
    s.aggressiveSharpening = 1;
    s.secondaryNoiseTest = 0;
    return s;
}

Bytes presetBytes(const char* tag, uint16_t magic, size_t recordBytes) {
    const FilterSettings s = distinctSettings();
    Bytes bytes(14 + recordBytes, 0);
    std::memcpy(bytes.data(), tag, 3);
    std::memcpy(bytes.data() + 4, &magic, 2);
    std::memcpy(bytes.data() + 14, &s, recordBytes);
    return bytes;
}

int readBytes(const Bytes& bytes, FilterSettings* settings) {
    MemFile file(&standardAllocator);
    file.write(bytes.data(), int64_t(bytes.size()));
    file.setPosition(0, false);
    return readFilterPreset(settings, &file);
}

TEST(PresetFileTest, DefaultPresetMatchesTheGoldenBytesAndLoadsBack) {
    const auto path = fixtures::tempDir("PresetFileTest") / "default.lfp";
    ASSERT_EQ(saveFilterPreset(&defaultFilterSettings[1], path.c_str()), 0);
    const Bytes golden = fixtures::readBytes(fixtures::fixturePath("default_preset_cm1.lfp"));
    ASSERT_EQ(golden.size(), 102u);
    EXPECT_EQ(fixtures::readBytes(path), golden);

    FilterSettings loaded = distinctSettings();
    EXPECT_EQ(loadFilterPreset(&loaded, fixtures::fixturePath("default_preset_cm1.lfp").c_str()),
              0);
    EXPECT_EQ(loaded, defaultFilterSettings[1]);

    const FilterSettings s = distinctSettings();
    ASSERT_EQ(saveFilterPreset(&s, path.c_str()), 0);
    EXPECT_EQ(loadFilterPreset(&loaded, path.c_str()), 0);
    EXPECT_EQ(loaded, s);
}

TEST(PresetFileTest, ReaderResultsByTagAndMagic) {
    struct Case {
        const char* tag;
        uint16_t magic;
        size_t recordBytes;
        int expected;
    };
    const Case cases[] = {
        {"20q", profileMagic, 84, 0},
        {"20q", presetMagic, 84, 0},
        {"20r", presetMagic, 84, 0},
        {"20r", profileMagic, 84, 3},
        {"301", presetMagic, 88, 0},
        {"301", profileMagic, 88, 3},
        {"502", presetMagic, 88, 0},
        {"502", profileMagic, 88, 3},
        {"999", presetMagic, 88, 5},
        {"999", profileMagic, 88, 5},
        {"999", 0, 88, 3},
        {"@ .", presetMagic, 88, 4},
        {"@ ;", profileMagic, 88, 4},
        {"10h", presetMagic, 88, 4},
        {"11h", profileMagic, 88, 4},
        {"20p", presetMagic, 88, 4},
        {"502", presetMagic, 87, 2},
        {"20q", presetMagic, 83, 2},
    };
    const FilterSettings before = defaultFilterSettings[2];
    for (const Case& c : cases) {
        FilterSettings settings = before;
        const int result = readBytes(presetBytes(c.tag, c.magic, c.recordBytes), &settings);
        EXPECT_EQ(result, c.expected) << c.tag << " " << c.magic << " " << c.recordBytes;
        if (result != 0) {
            EXPECT_EQ(settings, before) << c.tag;
        }
    }
    FilterSettings settings = before;
    EXPECT_EQ(readBytes(Bytes(13, 0), &settings), 2);  // short header
}

TEST(PresetFileTest, ShortRecordsAreCompleted) {
    FilterSettings expected = distinctSettings();
    expected.highResolution = 0;
    expected.lowQuality = 0;
    expected.aggressiveSharpening = 0;
    expected.secondaryNoiseTest = 1;
    for (const char* tag : {"20q", "20r"}) {
        Bytes bytes = presetBytes(tag, presetMagic, 84);
        bytes.insert(bytes.end(), 4, 0xEE);  // trailing bytes are not read
        FilterSettings settings = defaultFilterSettings[0];
        ASSERT_EQ(readBytes(bytes, &settings), 0) << tag;
        EXPECT_EQ(settings, expected) << tag;
    }
}

TEST(PresetFileTest, LoadFailuresLeaveTheRecord) {
    const auto dir = fixtures::tempDir("PresetFileTest");
    const FilterSettings before = distinctSettings();
    FilterSettings settings = before;
    EXPECT_EQ(loadFilterPreset(&settings, (dir / "missing.lfp").c_str()), 1);

    // A profile file given as a preset.
    const auto profilePath = dir / "profile.dnp";
    ASSERT_EQ(NoiseProfile().saveToFile(profilePath.c_str(), false), 0);
    EXPECT_EQ(loadFilterPreset(&settings, profilePath.c_str()), 3);

    Bytes bytes = presetBytes("502", presetMagic, 88);
    bytes.resize(101);
    fixtures::writeBytes(dir / "short.lfp", bytes);
    EXPECT_EQ(loadFilterPreset(&settings, (dir / "short.lfp").c_str()), 2);
    EXPECT_EQ(settings, before);

    // Trailing bytes are allowed up to the size limit, not beyond.
    bytes = presetBytes("502", presetMagic, 88);
    bytes.resize(size_t(kPresetFileSizeLimit), 0);
    fixtures::writeBytes(dir / "padded.lfp", bytes);
    EXPECT_EQ(loadFilterPreset(&settings, (dir / "padded.lfp").c_str()), 0);
    bytes.push_back(0);
    fixtures::writeBytes(dir / "padded.lfp", bytes);
    settings = before;
    EXPECT_EQ(loadFilterPreset(&settings, (dir / "padded.lfp").c_str()), 2);
    EXPECT_EQ(settings, before);
    std::filesystem::remove(dir / "padded.lfp");

    EXPECT_EQ(saveFilterPreset(&before, (dir / "no" / "folder.lfp").c_str()), 1);
}

}  // namespace
}  // namespace lumora
