// The one judgement of what the filter can use of a noise profile: every
// profile that building, fine-tuning and the equalizer make passes it, at
// the ends of what they can make; values no measurement gives are refused by
// the reader, naming the field, and leave the caller's profile as it was.

#include "engine/ProfileUsability.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "profiles/MemFile.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/ProfileFile.h"
#include "profiles/SettingsValidation.h"
#include "profiles/StandardAllocator.h"
#include "support/FilterProperty.h"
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

// A profile built by the engine from the first area (brightness 128).
void buildFromTheFirstArea(FilterEngine& engine, NoiseProfile& profile) {
    engine.setNoiseProfile(&profile);
    Image area;
    makeArea(areas()[0], 1, area);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
}

// The equalizer sets levels from -100 % to +200 % (0 to 3 times the built
// noise); Auto Complete extends the ends it is given.
TEST(ProfileUsability, TheEqualizersEndsAndTheirCompletionAreUsable) {
    NoiseProfile profile;
    FilterEngine engine;
    buildFromTheFirstArea(engine, profile);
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
    buildFromTheFirstArea(engine, good);
    ASSERT_EQ(noiseProfileFault(good), "");

    using Damage = std::function<void(NoiseProfile&)>;
    const auto word = [](int plane, int w, float v) -> Damage {
        return [=](NoiseProfile& p) { p.analysis.planeStats[plane][w] = v; };
    };
    const auto level = [](int plane, int bin, float v) -> Damage {
        return [=](NoiseProfile& p) { p.levelTables.tables[plane][bin].level = v; };
    };
    struct Case {
        std::string name;
        Damage damage;
        std::string reason;
    };
    std::vector<Case> cases = {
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
    // Values each within its own range whose product, the noise the filter
    // takes for a band, is not: level x band factor x the plane's band peak.
    const auto product = [](int plane, int bin, int band, float level, float factor, float peak) {
        return [=](NoiseProfile& p) {
            NoiseLevelEntry& e = p.levelTables.tables[plane][bin];
            e.level = level;
            std::fill_n(e.bandFactors, 4, 0.0f);
            e.bandFactors[band] = factor;
            p.analysis.planeStats[plane][PS::bandPeakWord(band)] = peak;
        };
    };
    const std::string noiseAbove = " a noise of ";
    cases.push_back({"the largest level on an ordinary peak", product(0, 3, 0, 1e30f, 1.0f, 6.0f),
                     "tables[0][3] gives band 0" + noiseAbove + "6e+30, above 10000"});
    cases.push_back({"a large level on the largest factor and a large peak",
                     product(1, 8, 3, 1e6f, kLargestBandFactor, 1000.0f),
                     "tables[1][8] gives band 3" + noiseAbove + "4.001e+09, above 10000"});
    cases.push_back({"a level just over the product's bound", product(2, 0, 2, 1250.5f, 4.0f, 2.0f),
                     "tables[2][0] gives band 2" + noiseAbove + "10004, above 10000"});
    // Each of a level's eight spreads, on each level.
    for (int L = 0; L < 4; ++L) {
        for (int k = 0; k < 8; ++k) {
            const int w = PS::amplitudeVariationWord(L, k);
            cases.push_back({"spread " + std::to_string(k) + " of level " + std::to_string(L),
                             word(2 + L % 2 * 3, w, k % 2 == 0 ? 1025.0f : -0.5f),
                             "planeStats[" + std::to_string(2 + L % 2 * 3) + "] word " +
                                 std::to_string(w) + " is " + (k % 2 == 0 ? "1025" : "-0.5") +
                                 ", neither -1 nor within 0..1024"});
        }
    }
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

// ---- The rule judged by the filter ----

// The window's strongest settings: every slider at its end, every switch on.
FilterSettings strongestSettings(int32_t colourModel) {
    FilterSettings s = defaultFilterSettings[colourModel];
    for (int k = 0; k < 4; ++k) {
        s.noiseLevels[k] = 2.5f;
        s.reductionAmounts[k] = 1.0f;
        s.sharpeningAmounts[k] = 2.5f;
    }
    for (int c = 0; c < 3; ++c) {
        s.channelNoiseLevels[c] = 2.5f;
        s.channelReductionAmounts[c] = 1.0f;
        s.channelSharpening[c] = 1;
    }
    s.smoothEdges = s.veryLowFrequency = s.highResolution = s.aggressiveSharpening = 1;
    return s;
}

// The strongest settings with the thresholds of the last channel only.
FilterSettings oneChannelSettings(int32_t colourModel) {
    FilterSettings s = strongestSettings(colourModel);
    s.channelNoiseLevels[0] = s.channelNoiseLevels[1] = 0.0f;
    return s;
}

// What the filter promises, with the profile's default settings, the
// window's strongest and, where the noise tables' bound is at stake, those
// thresholds on one channel; the largest plane-mean shift seen.
double expectFiltersSanely(const NoiseProfile& profile, const std::string& what,
                           bool oneChannelToo = false) {
    double largest = 0.0;
    const int32_t model = profile.analysis.colourModel;
    std::vector<FilterSettings> settingsList = {defaultFilterSettings[model],
                                                strongestSettings(model)};
    if (oneChannelToo) settingsList.push_back(oneChannelSettings(model));
    for (const FilterSettings& settings : settingsList) {
        testing_support::FilterPropertyFigures figures;
        EXPECT_EQ(testing_support::filterPropertyFault(profile, settings, &figures), "") << what;
        largest = std::max(largest, figures.largestMeanShift);
    }
    return largest;
}

// Lowers each level whose band noise (level x band factor x band peak) a
// changed peak took past the bound, as a profile measured with that peak
// would have it.
void keepBandNoiseWithinItsBound(NoiseProfile& profile) {
    for (int c = 0; c < kLevelPlanes; ++c) {
        for (NoiseLevelEntry& e : profile.levelTables.tables[c]) {
            for (int k = 0; k < 4; ++k) {
                const double noise = double(e.level) * e.bandFactors[k] *
                                     profile.analysis.planeStats[c][PS::bandPeakWord(k)];
                if (noise > kLargestBandNoise)
                    e.level = float(e.level * kLargestBandNoise / noise * 0.999);
            }
        }
    }
}

// The tolerance is measured here: the profiles building and fine-tuning make
// from the areas at the ends of what a camera shows, completed, and the
// stored ones, each with its default and the strongest settings.
TEST(ProfileUsability, EveryProfileTheSystemBuildsFiltersSanely) {
    GrowingMemoryStack stack;
    double largest = 0.0;
    const auto check = [&](const NoiseProfile& p, const std::string& what) {
        largest = std::max(largest, expectFiltersSanely(p, what));
    };
    for (const Area& built : areas()) {
        for (SampleType type : {stUInt8, stUInt16}) {
            NoiseProfile profile;
            FilterEngine engine;
            engine.setNoiseProfile(&profile);
            Image area;
            makeArea(built, 1, area, type);
            ASSERT_TRUE(buildNoiseProfile(engine, area, true)) << built.name;
            const std::string name = std::string("built from ") + built.name;
            check(profile, name);
            if (type != stUInt8) continue;
            for (const Area& tuned : areas()) {
                Image tuning;
                makeArea(tuned, 2, tuning);
                NoiseProfile tunedProfile = profile;
                engine.setNoiseProfile(&tunedProfile);
                tunedProfile.levelTables.mergeMode = mmReplace;
                ASSERT_TRUE(fineTuneProfile(engine, tuning, stack));
                autoComplete(tunedProfile.levelTables, true);
                check(tunedProfile, name + ", tuned from " + tuned.name + ", completed");
            }
        }
    }
    for (const char* stored : {"profile_with_sample.dnp"}) {
        NoiseProfile profile;
        const std::string path = std::string(LUMORA_TEST_DATA_DIR) + "/profiles/" + stored;
        ASSERT_EQ(loadNoiseProfileFile(profile, path.c_str(), nullptr, nullptr), 0) << stored;
        check(profile, stored);
    }
    check(testing_support::clipNoiseProfile(), "the clip's own");
    RecordProperty("largestMeanShift", std::to_string(largest));
    EXPECT_LE(largest, testing_support::kPlaneMeanTolerance);
}

// Every kind of value the rule judges, at the ends of what it accepts, in
// one entry or word and in all of them: each profile the reader takes
// filters sanely, the arithmetic a value breaks included (a level near 0
// divided into the adaptive measure, a level at the top of its range
// squared into the noise tables).
TEST(ProfileUsability, EveryValueTheRuleAcceptsFiltersSanely) {
    const NoiseProfile& good = testing_support::clipNoiseProfile();
    using Change = std::function<void(NoiseProfile&, float)>;
    const auto statistic = [](int word) -> Change {
        return [word](NoiseProfile& p, float v) { p.analysis.planeStats[1][word] = v; };
    };
    const auto everyPlane = [](int word) -> Change {
        return [word](NoiseProfile& p, float v) {
            for (PlaneStatistics& plane : p.analysis.planeStats) plane[word] = v;
        };
    };
    // A bin where the clip has patches (brightness 100) and all bins of a plane.
    const auto level = [](bool all) -> Change {
        return [all](NoiseProfile& p, float v) {
            for (int bin = all ? 0 : 3; bin <= (all ? 8 : 3); ++bin)
                p.levelTables.tables[0][bin].level = v;
        };
    };
    const auto factor = [](bool all) -> Change {
        return [all](NoiseProfile& p, float v) {
            for (int bin = all ? 0 : 4; bin <= (all ? 8 : 4); ++bin)
                std::fill_n(p.levelTables.tables[1][bin].bandFactors, 4, v);
        };
    };
    struct Kind {
        std::string name;
        Change change;
        std::vector<float> ends;
        bool largeNoise = false;  // a level or factor: the tables' bound is at stake
    };
    const float smallest = kSmallestBandStatistic, largest = kLargestBandStatistic;
    // The largest level plane 0 takes within the bound on a band's noise.
    float largestProduct = 0.0f;
    for (int k = 0; k < 4; ++k) {
        largestProduct =
            std::max(largestProduct, good.levelTables.tables[0][0].bandFactors[k] *
                                         good.analysis.planeStats[0][PS::bandPeakWord(k)]);
    }
    const float largestLevel = kLargestBandNoise / largestProduct * 0.999f;
    std::vector<Kind> kinds = {
        {"noise level of one bin",
         level(false),
         {0.0f, kSmallestNoiseLevel, 1e-25f, 1e-9f, largestLevel},
         true},
        {"noise level of every bin", level(true), {0.0f, kSmallestNoiseLevel, largestLevel}, true},
        {"band factors of one bin", factor(false), {0.0f, kLargestBandFactor}, true},
        {"band factors of every bin", factor(true), {0.0f, kLargestBandFactor}, true},
        {"every block tolerance",
         [](NoiseProfile& p, float v) { std::fill_n(&p.analysis.blockStats[0][0], 3 * 35, v); },
         {0.0f, std::numeric_limits<float>::max()}},
    };
    for (int L = 0; L < 4; ++L) {
        const std::string at = " of level " + std::to_string(L);
        kinds.push_back({"band mean" + at, everyPlane(PS::bandMeanWord(L)), {smallest, largest}});
        kinds.push_back({"band peak" + at, statistic(PS::bandPeakWord(L)), {smallest, largest}});
        kinds.push_back(
            {"every plane's band peak" + at, everyPlane(PS::bandPeakWord(L)), {smallest, largest}});
        kinds.push_back({"spreads" + at,
                         [L](NoiseProfile& p, float v) {
                             for (PlaneStatistics& plane : p.analysis.planeStats)
                                 for (int k = 0; k < 8; ++k)
                                     plane[PS::amplitudeVariationWord(L, k)] = v;
                         },
                         {-1.0f, 0.0f, kLargestAmplitudeVariation}});
        for (int D = 1; D <= 2; ++D) {
            const std::string set = " of set " + std::to_string(D) + at;
            kinds.push_back({"directional peaks" + set,
                             [D, L](NoiseProfile& p, float v) {
                                 for (PlaneStatistics& plane : p.analysis.planeStats)
                                     for (int d = 0; d < 4 * D; ++d)
                                         plane[PS::directionalPeakWord(D, L, d)] = v;
                             },
                             {smallest, largest}});
            kinds.push_back({"residual peak" + set,
                             everyPlane(PS::residualPeakWord(D, L)),
                             {smallest, largest}});
            kinds.push_back({"coarse residual peak" + set,
                             everyPlane(PS::coarseResidualPeakWord(D, L)),
                             {smallest, largest}});
        }
    }
    for (const Kind& kind : kinds) {
        for (float end : kind.ends) {
            const std::string what = kind.name + " at " + std::to_string(end);
            NoiseProfile profile = good;
            kind.change(profile, end);
            keepBandNoiseWithinItsBound(profile);
            ASSERT_EQ(noiseProfileFault(profile), "") << what;
            expectFiltersSanely(profile, what, kind.largeNoise);
        }
    }
}

// The adaptive measure divides the frame's noise by each bin's level: a
// level far below its table's largest (a fitted line near its root) is left
// out as a level of 0 is, where it would scale every bin by a huge ratio;
// a level within the share still counts. The share is of the table's own
// largest: a table whose levels are all small or all large keeps them.
TEST(ProfileUsability, TheAdaptiveMeasureLeavesOutALevelNearZero) {
    NoiseProfile profile;
    FilterEngine engine;
    buildFromTheFirstArea(engine, profile);  // brightness 128: bin 4
    Image frame;
    makeArea(Area{"frame", 256, 192, areas()[0].sample}, 3, frame);
    // Every bin at `scale`, bin 4 (where the frame's blocks lie) at `share` of it.
    const auto measureWith = [&](float scale, float share) {
        for (auto& table : profile.levelTables.tables) {
            for (NoiseLevelEntry& entry : table) entry.level = scale;
            table[4].level = scale * share;
        }
        float m[3] = {};
        EXPECT_TRUE(
            analyzeFrameNoise(engine, frame, amAdaptive, nullptr, &m[0], &m[1], &m[2], nullptr));
        return m[1];
    };
    const float measured = measureWith(1.0f, 1.0f);
    ASSERT_GT(measured, 0.0f);
    EXPECT_EQ(measureWith(1.0f, 1e-25f), -1.0f);
    for (const float scale : {1e-20f, 1e-4f, 1.0f, 1e4f}) {
        SCOPED_TRACE("levels at " + std::to_string(scale));
        EXPECT_EQ(measureWith(scale, 0.0f), -1.0f);
        EXPECT_EQ(measureWith(scale, 0.9e-3f), -1.0f);  // below a thousandth of the others
        for (const float share : {1.1e-3f, 1.0f}) {
            const float expected = measured / (scale * share);
            EXPECT_NEAR(measureWith(scale, share), expected, 1e-3f * expected) << share;
        }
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

// ---- The words of a refusal ----

// How a field's range is worded in a refusal.
enum class RangeKind {
    within,            // ", not within A..B"
    zeroOrWithin,      // ", neither 0 nor within A..B"
    minusOneOrWithin,  // ", neither -1 nor within A..B"
    wholeWithin,       // a whole number, ", not within A..B"
    notBelow,          // a whole number, ", below A"
    flag,              // ", not 0 or 1"
};

// One field a reader judges, with the true range of its values. A profile
// statistic that is not finite is refused as such before any range.
struct JudgedField {
    std::string name;  // as the refusal names it
    std::function<void(NoiseProfile&, FilterSettings&, double)> set;
    bool setting;  // a filter setting, else a profile field
    RangeKind kind;
    double minimum, maximum;
    bool finiteFirst = false;
    // False where a profile file holds the field in a form of its own (the
    // colour model as a code its reader limits, built as a bit).
    bool storedAsIs = true;
};

std::string g(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Every field of a filter settings record and of a profile that a reader
// judges against a range.
std::vector<JudgedField> everyJudgedField() {
    using K = RangeKind;
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    std::vector<JudgedField> fields;
    const auto settingFloats = [&](const char* name, size_t offset, int count, double maximum,
                                   double minimum = 0.0) {
        for (int i = 0; i < count; ++i) {
            const std::string field = count > 1 ? name + ("[" + std::to_string(i) + "]") : name;
            fields.push_back({"filter setting " + field,
                              [=](NoiseProfile&, FilterSettings& s, double v) {
                                  const float f = float(v);
                                  std::memcpy(reinterpret_cast<uint8_t*>(&s) + offset + 4 * i, &f,
                                              4);
                              },
                              true, K::within, minimum, maximum});
        }
    };
    settingFloats("noiseLevels", offsetof(FilterSettings, noiseLevels), 4, 2.5);
    settingFloats("reductionAmounts", offsetof(FilterSettings, reductionAmounts), 4, 1.0);
    settingFloats("channelNoiseLevels", offsetof(FilterSettings, channelNoiseLevels), 3, 2.5);
    settingFloats("channelReductionAmounts", offsetof(FilterSettings, channelReductionAmounts), 3,
                  1.0);
    settingFloats("sharpeningScale", offsetof(FilterSettings, sharpeningScale), 1, kFloatMax,
                  -kFloatMax);
    settingFloats("sharpeningAmounts", offsetof(FilterSettings, sharpeningAmounts), 4, 2.5);
    const auto settingFlag = [&](const std::string& name, size_t offset) {
        fields.push_back({"filter setting " + name,
                          [=](NoiseProfile&, FilterSettings& s, double v) {
                              reinterpret_cast<uint8_t*>(&s)[offset] = uint8_t(v);
                          },
                          true, K::flag, 0, 1});
    };
    for (int i = 0; i < 3; ++i) {
        settingFlag("channelSharpening[" + std::to_string(i) + "]",
                    offsetof(FilterSettings, channelSharpening) + size_t(i));
    }
    settingFlag("smoothEdges", offsetof(FilterSettings, smoothEdges));
    settingFlag("veryLowFrequency", offsetof(FilterSettings, veryLowFrequency));
    settingFlag("highResolution", offsetof(FilterSettings, highResolution));
    settingFlag("lowQuality", offsetof(FilterSettings, lowQuality));
    settingFlag("aggressiveSharpening", offsetof(FilterSettings, aggressiveSharpening));
    settingFlag("secondaryNoiseTest", offsetof(FilterSettings, secondaryNoiseTest));

    using Profile = std::function<void(NoiseProfile&, double)>;
    const auto profileField = [&](const std::string& name, Profile set, K kind, double minimum,
                                  double maximum, bool finiteFirst = false) {
        fields.push_back({"noise profile " + name,
                          [set](NoiseProfile& p, FilterSettings&, double v) { set(p, v); }, false,
                          kind, minimum, maximum, finiteFirst});
    };
    profileField(
        "colourModel", [](NoiseProfile& p, double v) { p.analysis.colourModel = int32_t(v); },
        K::wholeWithin, 0, 2);
    fields.back().storedAsIs = false;
    profileField(
        "areaClass", [](NoiseProfile& p, double v) { p.analysis.areaClass = int32_t(v); },
        K::wholeWithin, 0, 4);
    profileField(
        "built", [](NoiseProfile& p, double v) { p.analysis.built = uint8_t(v); }, K::flag, 0, 1);
    fields.back().storedAsIs = false;
    for (int c = 0; c < 3; ++c) {
        profileField(
            "clipped[" + std::to_string(c) + "]",
            [c](NoiseProfile& p, double v) { p.analysis.clipped[c] = uint8_t(v); }, K::flag, 0, 1);
        const std::string means = "planeMeans word " + std::to_string(c);
        profileField(
            means, [c](NoiseProfile& p, double v) { p.analysis.planeMeans[c] = float(v); },
            K::within, -kFloatMax, kFloatMax, true);
    }
    for (int c = 0; c < kLevelPlanes; ++c) {
        for (int bin = 0; bin < kBrightnessBins; ++bin) {
            const std::string entry =
                "levelTables.tables[" + std::to_string(c) + "][" + std::to_string(bin) + "]";
            const auto at = [c, bin](NoiseProfile& p) -> NoiseLevelEntry& {
                return p.levelTables.tables[c][bin];
            };
            profileField(
                entry + ".level", [at](NoiseProfile& p, double v) { at(p).level = float(v); },
                K::zeroOrWithin, kSmallestNoiseLevel, kLargestNoiseLevel);
            for (int i = 0; i < 4; ++i) {
                profileField(
                    entry + ".bandFactors[" + std::to_string(i) + "]",
                    [at, i](NoiseProfile& p, double v) { at(p).bandFactors[i] = float(v); },
                    K::within, 0, kLargestBandFactor);
            }
            profileField(
                entry + ".measurementCount",
                [at](NoiseProfile& p, double v) { at(p).measurementCount = int32_t(v); },
                K::notBelow, 0, 0);
            const auto flags = [at](NoiseProfile& p) -> uint8_t* {
                return &at(p).estimated;  // estimated, clippedMeasurement, tooHigh in a row
            };
            for (int i = 0; i < 3; ++i) {
                profileField(
                    entry + " flag[" + std::to_string(i) + "]",
                    [flags, i](NoiseProfile& p, double v) { flags(p)[i] = uint8_t(v); }, K::flag, 0,
                    1);
            }
        }
    }
    for (int k = 0; k < 6; ++k) {
        std::vector<int> statistics;
        for (int L = 0; L < 4; ++L) {
            statistics.push_back(PS::bandMeanWord(L));
            statistics.push_back(PS::bandPeakWord(L));
            for (int D = 1; D <= 2; ++D) {
                for (int d = 0; d < 4 * D; ++d)
                    statistics.push_back(PS::directionalPeakWord(D, L, d));
                statistics.push_back(PS::residualPeakWord(D, L));
                statistics.push_back(PS::coarseResidualPeakWord(D, L));
            }
        }
        const auto word = [k](int w) {
            return [k, w](NoiseProfile& p, double v) { p.analysis.planeStats[k][w] = float(v); };
        };
        const std::string plane = "planeStats[" + std::to_string(k) + "] word ";
        for (int w : statistics) {
            profileField(plane + std::to_string(w), word(w), K::within, kSmallestBandStatistic,
                         kLargestBandStatistic, true);
        }
        for (int L = 0; L < 4; ++L) {
            for (int i = 0; i < 8; ++i) {
                const int w = PS::amplitudeVariationWord(L, i);
                profileField(plane + std::to_string(w), word(w), K::minusOneOrWithin, 0,
                             kLargestAmplitudeVariation, true);
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int w = 0; w < BlockStatistics::kWords; ++w) {
            profileField(
                "blockStats[" + std::to_string(c) + "] word " + std::to_string(w),
                [c, w](NoiseProfile& p, double v) { p.analysis.blockStats[c][w] = float(v); },
                K::within, 0, kLargestBlockTolerance, true);
        }
    }
    return fields;
}

// The values just outside a field's range, and the words that refuse each.
std::vector<std::pair<double, std::string>> justOutside(const JudgedField& f) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const auto nextFloat = [](double v, double towards) {
        return double(std::nextafter(float(v), float(towards)));
    };
    const std::string range = g(f.minimum) + ".." + g(f.maximum);
    std::vector<double> values;
    std::string words;
    switch (f.kind) {
        case RangeKind::within:
            values = {nextFloat(f.minimum, -kInf), nextFloat(f.maximum, kInf)};
            words = ", not within " + range;
            break;
        case RangeKind::zeroOrWithin:
            values = {nextFloat(0.0, -kInf), nextFloat(f.minimum, 0.0), nextFloat(f.maximum, kInf)};
            words = ", neither 0 nor within " + range;
            break;
        case RangeKind::minusOneOrWithin:
            values = {nextFloat(-1.0, -kInf), nextFloat(f.minimum, -kInf),
                      nextFloat(f.maximum, kInf)};
            words = ", neither -1 nor within " + range;
            break;
        case RangeKind::wholeWithin:
            values = {f.minimum - 1, f.maximum + 1};
            words = ", not within " + range;
            break;
        case RangeKind::notBelow:
            values = {f.minimum - 1};
            words = ", below " + g(f.minimum);
            break;
        case RangeKind::flag:
            values = {2, 255};
            words = ", not 0 or 1";
            break;
    }
    std::vector<std::pair<double, std::string>> rows;
    for (const double v : values) {
        std::string text = f.name + " is " + g(v);
        // A value shown as the end it lies beyond is given to the last digit.
        if (v == double(float(v)) && std::strtof(g(v).c_str(), nullptr) != float(v)) {
            char exact[32];
            std::snprintf(exact, sizeof exact, "%.9g", v);
            text = f.name + " is " + exact;
        }
        rows.push_back({v, text + (f.finiteFirst && !std::isfinite(v) ? "" : words)});
    }
    return rows;
}

// Every field every reader judges, just below and just above its range: the
// refusal of each reader names the field, the value and the true range
// (the range that excludes the value), word for word.
TEST(ProfileUsability, EveryRefusalNamesTheTrueRangeOfItsField) {
    NoiseProfile good;
    FilterEngine engine;
    buildFromTheFirstArea(engine, good);
    ASSERT_EQ(noiseProfileFault(good), "");
    const FilterSettings settings = defaultFilterSettings[1];
    ASSERT_EQ(filterSettingsFault(settings), "");
    size_t rows = 0;
    for (const JudgedField& field : everyJudgedField()) {
        for (const auto& [value, refusal] : justOutside(field)) {
            SCOPED_TRACE(refusal);
            ++rows;
            NoiseProfile profile = good;
            FilterSettings s = settings;
            field.set(profile, s, value);
            if (field.setting) {
                EXPECT_EQ(filterSettingsFault(s), refusal);
                std::vector<uint8_t> bytes(14, 0);
                std::memcpy(bytes.data(), "502", 3);
                std::memcpy(bytes.data() + 4, &presetMagic, 2);
                const auto* record = reinterpret_cast<const uint8_t*>(&s);
                bytes.insert(bytes.end(), record, record + sizeof s);
                MemFile file(&standardAllocator);
                file.write(bytes.data(), int64_t(bytes.size()));
                file.setPosition(0, false);
                FilterSettings read = settings;
                std::string fault;
                EXPECT_EQ(readFilterPreset(&read, &file, &fault), 2);
                EXPECT_EQ(fault, refusal) << "preset";
                continue;
            }
            EXPECT_EQ(noiseProfileFault(profile), refusal);
            if (!field.storedAsIs) continue;
            std::vector<uint8_t> block(10000);
            int64_t size = 0;
            ASSERT_EQ(profile.saveToBuffer(block.data(), int64_t(block.size()), &size, false), 0);
            NoiseProfile read;
            std::string fault;
            EXPECT_EQ(loadNoiseProfileBuffer(read, block.data(), size, nullptr, &fault), 2);
            EXPECT_EQ(fault, refusal) << "profile file";
            EXPECT_EQ(loadStoredProfile(block.data(), int64_t(block.size()), read), refusal)
                << "host block";
        }
    }
    EXPECT_GT(rows, 1500u);
}

}  // namespace
}  // namespace lumora
