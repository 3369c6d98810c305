// The one judgement of what the filter can use of a noise profile: every
// profile that building, fine-tuning and the equalizer make passes it, at
// the ends of what they can make; values no measurement gives are refused by
// the reader, naming the field, and leave the caller's profile as it was.

#include "engine/ProfileUsability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "profiles/FrameNoiseAnalysis.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/ProfileFile.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace {

using PS = PlaneStatistics;
using testing_support::RgbPlanes;

// Areas at the ends of what a camera can show: noise of every strength,
// flat black and white (all bands 0), a 0/255 checkerboard (the largest
// amplitudes), uniform noise over the whole range, the smallest areas.
struct Area {
    const char* name;
    int64_t width, height;
    std::function<float(int64_t x, int64_t y, int c, std::mt19937& random)> sample;
};

const std::vector<Area>& areas() {
    static const std::vector<Area> list = {
        {"gaussian sigma 3 at 128", 96, 80,
         [](int64_t, int64_t, int, std::mt19937& r) {
             return std::clamp(128.0f + 3.0f * std::normal_distribution<float>()(r), 0.0f, 255.0f);
         }},
        {"gaussian sigma 0.4 at 20", 64, 64,
         [](int64_t, int64_t, int, std::mt19937& r) {
             return std::clamp(20.0f + 0.4f * std::normal_distribution<float>()(r), 0.0f, 255.0f);
         }},
        {"black", 32, 32, [](int64_t, int64_t, int, std::mt19937&) { return 0.0f; }},
        {"white", 40, 32, [](int64_t, int64_t, int, std::mt19937&) { return 255.0f; }},
        {"checkerboard", 32, 48,
         [](int64_t x, int64_t y, int, std::mt19937&) { return (x + y) % 2 == 0 ? 0.0f : 255.0f; }},
        {"uniform 0..255", 128, 128,
         [](int64_t, int64_t, int, std::mt19937& r) { return float(r() % 256); }},
        {"bars", 33, 70,
         [](int64_t x, int64_t, int c, std::mt19937&) { return x % (3 + c) == 0 ? 250.0f : 5.0f; }},
    };
    return list;
}

void makeArea(const Area& area, uint32_t seed, Image& out, SampleType type = stUInt8) {
    std::mt19937 random(seed);
    RgbPlanes planes{area.width, area.height, {}};
    for (int c = 0; c < 3; ++c) {
        planes.planes[c].resize(size_t(area.width * area.height));
        for (int64_t y = 0; y < area.height; ++y)
            for (int64_t x = 0; x < area.width; ++x)
                planes.planes[c][size_t(y * area.width + x)] = area.sample(x, y, c, random);
    }
    testing_support::storePlanes(planes, type, out);
}

// The judgement, and the reader's answer for the profile as a host block.
void expectUsable(const NoiseProfile& profile, const std::string& what) {
    EXPECT_EQ(noiseProfileFault(profile), "") << what;
    std::vector<uint8_t> block(10000);
    int64_t size = 0;
    ASSERT_EQ(profile.saveToBuffer(block.data(), int64_t(block.size()), &size, false), 0) << what;
    NoiseProfile loaded;
    EXPECT_EQ(loaded.loadFromBuffer(block.data(), size, nullptr), 0) << what;
}

TEST(ProfileUsability, EveryProfileBuildingAndFineTuningMakeIsUsable) {
    GrowingMemoryStack stack;
    for (const Area& built : areas()) {
        for (SampleType type : {stUInt8, stUInt16, stFloat}) {
            NoiseProfile profile;
            FilterEngine engine;
            engine.setNoiseProfile(&profile);
            Image area;
            makeArea(built, 1, area, type);
            ASSERT_TRUE(buildNoiseProfile(engine, area, true)) << built.name;
            const std::string name =
                std::string("built from ") + built.name + " type " + std::to_string(int(type));
            expectUsable(profile, name);
            ASSERT_TRUE(rebuildProfileFromSample(engine)) << name;
            expectUsable(profile, name + ", rebuilt");

            // Fine-tuning from every other area (16 x 16 is its smallest).
            for (const Area& tuned : areas()) {
                Area small = tuned;
                small.width = std::max<int64_t>(16, tuned.width / 2);
                small.height = std::max<int64_t>(16, tuned.height / 2);
                for (const Area& a : {tuned, small}) {
                    Image tuning;
                    makeArea(a, 2, tuning);
                    profile.levelTables.mergeMode = mmReplace;
                    ASSERT_TRUE(fineTuneProfile(engine, tuning, stack));
                    expectUsable(profile, name + ", tuned from " + a.name);
                    autoComplete(profile.levelTables, true);
                    expectUsable(profile, name + ", tuned from " + a.name + ", completed");
                }
            }
            // Automatic fine-tuning over a whole frame of this area's kind.
            Image frame;
            makeArea(Area{built.name, 256, 192, built.sample}, 3, frame);
            for (int mode : {amBlockFineTune, amFineTune}) {
                analyzeFrameNoise(engine, frame, mode, nullptr, nullptr, nullptr, nullptr, nullptr);
                expectUsable(profile, name + ", automatic fine-tuning " + std::to_string(mode));
            }
        }
    }
}

// The equalizer sets levels from -100 % to +200 % (0 to 3 times the built
// noise); Auto Complete extends the ends it is given.
TEST(ProfileUsability, TheEqualizersEndsAndTheirCompletionAreUsable) {
    NoiseProfile profile;
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    Image area;
    makeArea(areas()[0], 1, area);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    const float ends[2] = {0.0f, 3.0f};
    for (float low : ends) {
        for (float high : ends) {
            for (auto& table : profile.levelTables.tables) {
                for (int b = 0; b < kBrightnessBins; ++b) setLevel(table[b], b < 4 ? low : high);
                // Two measured ends at the edge of the range, the rest filled in.
                table[0].measurementCount = table[8].measurementCount = 1;
                table[0].estimated = table[8].estimated = 0;
                table[0].tooHigh = table[8].tooHigh = 0;
            }
            expectUsable(profile, "levels " + std::to_string(low) + ", " + std::to_string(high));
            autoComplete(profile.levelTables, true);
            expectUsable(profile, "completed");
        }
    }
}

// A built profile damaged in one value: the reader refuses it (2), names the
// field and leaves the caller's profile as it was.
TEST(ProfileUsability, ValuesNoMeasurementGivesAreRefusedNamingTheField) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    NoiseProfile good;
    FilterEngine engine;
    engine.setNoiseProfile(&good);
    Image area;
    makeArea(areas()[0], 1, area);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    ASSERT_EQ(noiseProfileFault(good), "");

    using Damage = std::function<void(NoiseProfile&)>;
    const auto word = [](int plane, int w, float v) -> Damage {
        return [=](NoiseProfile& p) { p.analysis.planeStats[plane][w] = v; };
    };
    const auto level = [](int plane, int bin, float v) -> Damage {
        return [=](NoiseProfile& p) { p.levelTables.tables[plane][bin].level = v; };
    };
    struct Case {
        const char* name;
        Damage damage;
        const char* reason;
    };
    const Case cases[] = {
        {"NaN band peak", word(3, PS::bandPeakWord(0), nan), "planeStats[3] word 4 is nan"},
        {"band peak 0", word(3, PS::bandPeakWord(1), 0.0f),
         "planeStats[3] word 5 is 0, not within"},
        {"negative band peak", word(0, PS::bandPeakWord(2), -2.0f), "planeStats[0] word 6 is -2"},
        {"band peak 1e-38", word(4, PS::bandPeakWord(3), 1e-38f), "planeStats[4] word 7 is 1e-38"},
        {"band peak 3e38", word(5, PS::bandPeakWord(0), 3e38f), "planeStats[5] word 4 is 3e+38"},
        {"band mean 0", word(1, PS::bandMeanWord(0), 0.0f), "planeStats[1] word 0 is 0"},
        {"directional peak 1e-38", word(3, PS::directionalPeakWord(2, 1, 7), 1e-38f),
         "planeStats[3] word 135 is 1e-38"},
        {"directional peak of set 1 0", word(4, PS::directionalPeakWord(1, 0, 3), 0.0f),
         "planeStats[4] word 83 is 0"},
        {"residual peak 3e38", word(3, PS::residualPeakWord(2, 2), 3e38f),
         "planeStats[3] word 154 is 3e+38"},
        {"coarse residual peak -1", word(5, PS::coarseResidualPeakWord(1, 3), -1.0f),
         "planeStats[5] word 119 is -1"},
        {"infinite statistic", word(2, 40, inf), "planeStats[2] word 40 is inf"},
        {"amplitude spread 1e30", word(0, PS::amplitudeVariationWord(1, 2), 1e30f),
         "planeStats[0] word 18 is 1e+30, neither -1 nor within 0..1024"},
        {"block tolerance -1", [](NoiseProfile& p) { p.analysis.blockStats[1][3] = -1.0f; },
         "blockStats[1] word 3 is -1"},
        {"noise level 1e-38 below 0", level(1, 4, -1e-38f), "tables[1][4].level is -1e-38"},
        {"noise level 3e38", level(2, 0, 3e38f), "tables[2][0].level is 3e+38"},
        {"NaN noise level", level(0, 8, nan), "tables[0][8].level is nan"},
        {"band factor 1000",
         [](NoiseProfile& p) { p.levelTables.tables[0][2].bandFactors[1] = 1000.0f; },
         "tables[0][2].bandFactors[1] is 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseProfile damaged = good;
        c.damage(damaged);
        EXPECT_NE(noiseProfileFault(damaged).find(c.reason), std::string::npos)
            << noiseProfileFault(damaged);
        std::vector<uint8_t> block(10000);
        int64_t size = 0;
        ASSERT_EQ(damaged.saveToBuffer(block.data(), int64_t(block.size()), &size, false), 0);
        NoiseProfile target;
        std::strcpy(target.deviceName, "untouched");
        std::string fault;
        EXPECT_EQ(loadNoiseProfileBuffer(target, block.data(), size, nullptr, &fault), 2);
        EXPECT_NE(fault.find(c.reason), std::string::npos) << fault;
        EXPECT_STREQ(target.deviceName, "untouched");
    }
}

// The statistics of a profile that is not built mean nothing yet (a new
// profile holds zeros): they are not judged; its level tables are.
TEST(ProfileUsability, AnUnbuiltProfileIsJudgedByItsTablesOnly) {
    NoiseProfile empty;
    EXPECT_EQ(noiseProfileFault(empty), "");
    empty.analysis.built = 1;
    EXPECT_NE(noiseProfileFault(empty), "");
    empty.analysis.built = 0;
    empty.levelTables.tables[1][1].level = -1.0f;
    EXPECT_NE(noiseProfileFault(empty).find("tables[1][1].level is -1"), std::string::npos);
}

}  // namespace
}  // namespace lumora
