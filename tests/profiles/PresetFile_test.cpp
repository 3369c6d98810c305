#include "profiles/PresetFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "profiles/ProfileFile.h"
#include "profiles/SettingsValidation.h"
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

int readBytes(const Bytes& bytes, FilterSettings* settings, std::string* fault = nullptr) {
    MemFile file(&standardAllocator);
    file.write(bytes.data(), int64_t(bytes.size()));
    file.setPosition(0, false);
    return readFilterPreset(settings, &file, fault);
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

// What every render refuses in "PrivateData" is a format error here, in the
// full record and in the short one of older versions alike, naming the field
// and its value as a block's refusal does; the limits themselves load.
TEST(PresetFileTest, RecordsOutsideTheRenderChecksAreFormatErrors) {
    struct Case {
        const char* what;
        void (*change)(FilterSettings&);
        const char* refusal;  // empty: the record loads
    };
    const Case cases[] = {
        {"NaN level", [](FilterSettings& s) { s.noiseLevels[2] = std::nanf(""); },
         "filter setting noiseLevels[2] is nan, not within 0..2.5"},
        {"infinite amount", [](FilterSettings& s) { s.reductionAmounts[2] = -INFINITY; },
         "filter setting reductionAmounts[2] is -inf, not within 0..1"},
        {"level -5", [](FilterSettings& s) { s.channelNoiseLevels[1] = -5.0f; },
         "filter setting channelNoiseLevels[1] is -5, not within 0..2.5"},
        {"amount 1.01", [](FilterSettings& s) { s.channelReductionAmounts[0] = 1.01f; },
         "filter setting channelReductionAmounts[0] is 1.01, not within 0..1"},
        {"sharpening 1e9", [](FilterSettings& s) { s.sharpeningAmounts[1] = 1e9f; },
         "filter setting sharpeningAmounts[1] is 1e+09, not within 0..2.5"},
        {"NaN scale", [](FilterSettings& s) { s.sharpeningScale = std::nanf(""); },
         "filter setting sharpeningScale is nan, not within -3.40282e+38..3.40282e+38"},
        {"switch 2", [](FilterSettings& s) { s.channelSharpening[2] = 2; },
         "filter setting channelSharpening[2] is 2, not 0 or 1"},
        {"option 7", [](FilterSettings& s) { s.veryLowFrequency = 7; },
         "filter setting veryLowFrequency is 7, not 0 or 1"},
        {"limits",
         [](FilterSettings& s) {
             s.noiseLevels[0] = 2.5f;
             s.channelNoiseLevels[0] = 0.0f;
             s.reductionAmounts[0] = 1.0f;
             s.sharpeningAmounts[0] = 2.5f;
         },
         ""},
    };
    for (const Case& c : cases) {
        for (const char* tag : {"502", "20q"}) {
            FilterSettings s = distinctSettings();
            c.change(s);
            const size_t recordBytes = tag[0] == '5' ? 88 : 84;
            Bytes bytes(14, 0);
            std::memcpy(bytes.data(), tag, 3);
            std::memcpy(bytes.data() + 4, &presetMagic, 2);
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&s),
                         reinterpret_cast<const uint8_t*>(&s) + recordBytes);
            const bool refused = c.refusal[0] != '\0';
            FilterSettings settings = defaultFilterSettings[1];
            std::string fault;
            EXPECT_EQ(readBytes(bytes, &settings, &fault), refused ? 2 : 0) << c.what << " " << tag;
            EXPECT_EQ(fault, c.refusal) << c.what << " " << tag;
            if (refused) {
                EXPECT_EQ(settings, defaultFilterSettings[1]) << c.what;
            }
            // The same words as the block's check the render applies.
            EXPECT_EQ(filterSettingsFault(s), c.refusal) << c.what;
        }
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
