// `lumora-host` as a separate process, refusing every kind of value it
// cannot use: damaged noise profiles (a ".dnp" file, and "PrivateData" that
// the effect reads while rendering), frame files whose samples break their
// headers, and numbers on the command line outside the range of what they
// set. A profile that make-profile makes renders cleanly.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "profiles/MemFile.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileFile.h"
#include "profiles/StandardAllocator.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using PS = PlaneStatistics;
using Damage = std::function<void(NoiseProfile&)>;

// NaN makes every ordered comparison false, so a range check that only asks whether a value is too
// small or too large would let it through; the tables below include it for that reason.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Gives a change to one 32-bit word of one plane's statistics. The arguments are captured by
// value, so the change can sit in a static table long after this call has returned.
Damage statistic(int plane, int word, float value) {
    return [=](NoiseProfile& p) { p.analysis.planeStats[plane][word] = value; };
}

// Changes the level alone and leaves the bin's band factors as they were measured. The band noise
// row relies on that, as its refusal is about the level taken together with a factor.
Damage noiseLevel(int plane, int bin, float value) {
    return [=](NoiseProfile& p) { p.levelTables.tables[plane][bin].level = value; };
}

// Values of a built profile that no measurement gives, each with the words
// that name it.
struct ProfileDamage {
    // Also becomes part of the damaged files' names, so it has to be unique in the table and hold
    // no slash: the files are written before the first run, and a repeated name would overwrite an
    // earlier row's file.
    const char* name;
    Damage damage;
    const char* field;  // the whole detail; a '*' stands for a number the test cannot know
};

// The expected words spell out what the word helpers compute: bandPeakWord(0) to bandPeakWord(3)
// are words 4 to 7, and residualPeakWord(2, 0) is word 152. A change to the layout of the
// statistics has to be followed in these texts. As for the values, 1e-38 lies below the smallest
// normal float without being zero, and 3e38 is still finite, so neither is caught by a test for
// zero or infinity.
const std::vector<ProfileDamage>& profileDamages() {
    static const std::vector<ProfileDamage> list = {
        {"NaN among the statistics", statistic(0, 55, kNan), "planeStats[0] word 55 is nan"},
        {"band peak 0", statistic(3, PS::bandPeakWord(0), 0.0f),
         "planeStats[3] word 4 is 0, not within 1e-16..1e+12"},
        {"negative band peak", statistic(4, PS::bandPeakWord(1), -3.0f),
         "planeStats[4] word 5 is -3, not within 1e-16..1e+12"},
        {"band peak 1e-38", statistic(0, PS::bandPeakWord(2), 1e-38f),
         "planeStats[0] word 6 is 1e-38, not within 1e-16..1e+12"},
        {"band peak 3e38", statistic(5, PS::bandPeakWord(3), 3e38f),
         "planeStats[5] word 7 is 3e+38, not within 1e-16..1e+12"},
        {"residual peak 0", statistic(3, PS::residualPeakWord(2, 0), 0.0f),
         "planeStats[3] word 152 is 0, not within 1e-16..1e+12"},
        {"noise level 1e-38", noiseLevel(1, 3, 1e-38f),
         "levelTables.tables[1][3].level is 1e-38, neither 0 nor within 1e-30..1e+30"},
        {"noise level 3e38", noiseLevel(0, 5, 3e38f),
         "levelTables.tables[0][5].level is 3e+38, neither 0 nor within 1e-30..1e+30"},
        {"negative noise level", noiseLevel(2, 8, -0.5f),
         "levelTables.tables[2][8].level is -0.5, neither 0 nor within 1e-30..1e+30"},
        {"band factor 100",
         [](NoiseProfile& p) { p.levelTables.tables[0][0].bandFactors[2] = 100.0f; },
         "levelTables.tables[0][0].bandFactors[2] is 100, not within 0..4.001"},
        // Each value within its range, their product beyond any measurement.
        {"band noise 20000 times the band peak", noiseLevel(0, 4, 20000.0f),
         "levelTables.tables[0][4] gives band 0 a noise of *, above 10000"},
    };
    return list;
}

// Values of a preset that every render refuses, each with the words of its
// refusal.
struct PresetDamage {
    const char* name;
    // A plain function pointer is enough here, as the lambdas in the table capture nothing; one
    // that captured a value would not convert.
    void (*damage)(FilterSettings&);
    // Expected in parentheses at the end of the tool's line about the preset file.
    const char* refusal;
};

// One row for each form of limit: a range broken by NaN, a range exceeded by a finite number (7
// against 0..1), and a switch that may only be 0 or 1.
const std::vector<PresetDamage>& presetDamages() {
    static const std::vector<PresetDamage> list = {
        {"NaN noise level", [](FilterSettings& s) { s.noiseLevels[2] = kNan; },
         "filter setting noiseLevels[2] is nan, not within 0..2.5"},
        {"amount 7", [](FilterSettings& s) { s.channelReductionAmounts[1] = 7.0f; },
         "filter setting channelReductionAmounts[1] is 7, not within 0..1"},
        {"option 2", [](FilterSettings& s) { s.smoothEdges = 2; },
         "filter setting smoothEdges is 2, not 0 or 1"},
    };
    return list;
}

// A preset file of the current version holding `settings` as they are.
void writePresetRecord(const fs::path& path, const FilterSettings& settings) {
    MemFile file(&standardAllocator);
    writeFilterPreset(&settings, &file);
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before a tool run opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// Each test starts from its own clip of three 8-bit frames and a profile the real tool made from
// them. The damaged files are derived from that profile, so the one changed value is what sets
// them apart from a profile that renders.
class UsableValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("UsableValues");
        fs::create_directories(folder_ / "out");
        writeClip(inputPattern(), 255);
        // The clip has to be written first, since make-profile reads it. A fatal failure during
        // set-up keeps the test body from running, so no test works with a missing profile.
        const ToolRun made = run("make-profile --input " + shellQuoted(inputPattern()) +
                                 " --output " + shellQuoted(goodProfile()));
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    // Frames go into a folder of their own, so the table test can empty it between rows without
    // losing the clip, the profile or the damaged files beside it.
    std::string outputPattern() const { return (folder_ / "out" / "f_%04d.ppm").string(); }
    fs::path goodProfile() const { return folder_ / "made.dnp"; }

    // Writes three frames, numbered 0 to 2; the counts of 3 expected in the tool's output depend
    // on this. A maxval above 255 makes each sample two bytes wide in the file.
    void writeClip(const std::string& pattern, int32_t maxval) {
        for (int32_t n = 0; n < 3; ++n) {
            RgbFrame frame;
            renderCleanFrame(192, 128, n, maxval, frame);
            addSignalDependentNoise(frame, 3, n);
            // A failed assertion returns from this helper only; the caller goes on, with the
            // failure recorded.
            ASSERT_TRUE(writePnmFile(numberedPath(pattern, n), frame));
        }
    }

    // Reads the file again on each call, so damage done to one copy never reaches the next. The
    // check is an EXPECT because a fatal assertion cannot be used in a function that returns a
    // value.
    NoiseProfile madeProfile() {
        NoiseProfile profile;
        EXPECT_EQ(profile.loadFromFile(goodProfile().c_str(), nullptr), 0);
        return profile;
    }

    fs::path damagedProfileFile(const Damage& damage, const std::string& name) {
        NoiseProfile profile = madeProfile();
        damage(profile);
        const fs::path path = folder_ / (name + ".dnp");
        // Saving has to accept the damaged value, as the refusal being tested is the one on
        // loading.
        EXPECT_EQ(profile.saveToFile(path.c_str(), true), 0);
        return path;
    }

    // The made profile written with a plain body, one byte of a statistic
    // then changed: the high byte of planeStats[3]'s level-0 band peak.
    fs::path flippedProfileFile(uint8_t (*change)(uint8_t), const std::string& name) {
        const NoiseProfile profile = madeProfile();
        MemFile file(&standardAllocator);
        writeNoiseProfileWithKey(profile, &file, true, 0);
        std::vector<uint8_t> bytes(file.data(), file.data() + file.size());
        // The body opens with two zero-terminated texts, the device name and its mode, and one
        // more byte; the last three ones in this sum are the two terminators and that byte. The
        // planes' statistics follow.
        const size_t statistics = sizeof(ProfileFileHeader) + std::strlen(profile.deviceName) + 1 +
                                  std::strlen(profile.deviceModeText) + 1 + 1;
        // Skips three planes, then 4 words of 4 bytes, then 3 bytes: byte 19 of planeStats[3]. In
        // a little-endian float the last byte holds the sign and the upper seven bits of the
        // exponent.
        const size_t at = statistics + 3 * sizeof(PlaneStatistics) + 4 * PS::bandPeakWord(0) + 3;
        bytes[at] = change(bytes[at]);
        const fs::path path = folder_ / (name + ".dnp");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Starts from a working block and puts the damaged profile into it together with the block's
    // own settings, so the profile is the only thing in it to refuse.
    fs::path damagedBlockFile(const Damage& damage, const std::string& name) {
        NoiseProfile profile = madeProfile();
        damage(profile);
        std::vector<uint8_t> block = profiledPrivateData();
        EXPECT_TRUE(applyToPrivateData(block, profile, privateDataSettings(block)));
        const fs::path path = folder_ / (name + ".bin");
        EXPECT_TRUE(writeBlockFile(path.string(), block));
        return path;
    }

    // Names no profile itself: rows that need one pass it in the options, and the rows for bad
    // numbers pass just the number.
    std::string render(const std::string& options) const {
        return "render --input " + shellQuoted(inputPattern()) + " --output " +
               shellQuoted(outputPattern()) + " " + options;
    }

    ToolRun run(const std::string& arguments) {
        return runHostTool(arguments, folder_, folder_ / "home");
    }

    // Compares whole files, header included, so a frame counts as unfiltered only if it was
    // written back byte for byte.
    bool outputEqualsInput(int32_t n) {
        return fileText(numberedPath(outputPattern(), n)) ==
               fileText(numberedPath(inputPattern(), n));
    }

    fs::path folder_;
};

TEST_F(UsableValuesTest, AProfileMakeProfileMakesRendersEveryFrameFiltered) {
    const ToolRun result = run(render("--profile " + shellQuoted(goodProfile()) + " --radius 1"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("rendered 3 frames (0 failed, 0 passed through unfiltered)"),
              std::string::npos)
        << result.out;
    // The exit code and the counts are only what the tool says of itself; this shows that the
    // pixels really changed.
    EXPECT_FALSE(outputEqualsInput(1));
}

// The table of kinds: what is given, the command, and what the tool must
// say. Each row is refused: exit 1 before a frame is written (a profile, a
// frame file, a number), or, for "PrivateData" the effect refuses while
// rendering, every frame passed through unfiltered and counted so.
TEST_F(UsableValuesTest, EveryKindOfUnusableValueIsRefusedNamingIt) {
    // The rows are all built first, with the files they need, and run afterwards in one loop that
    // applies the same checks to each.
    struct Row {
        std::string kind;
        std::string arguments;
        // Each a whole line of the standard error, after the tool's name.
        std::vector<std::string> said;
        bool passedThrough = false;    // a render that keeps every frame unfiltered
        std::string environment = {};  // env words, for the window's command
    };
    // Qt's offscreen platform needs no display, so the configure rows can run on a machine without
    // a screen.
    const std::string offscreen = "QT_QPA_PLATFORM=offscreen";
    std::vector<Row> rows;
    // Each damage makes three rows: the file given to render, the same file given to configure,
    // and the same damage inside a PrivateData block. The eleven damages therefore give 33 runs.
    for (const ProfileDamage& d : profileDamages()) {
        const fs::path file = damagedProfileFile(d.damage, std::string("profile ") + d.name);
        const std::string refused = "cannot load the profile " + file.string() +
                                    ": File reading error or format error. (noise profile " +
                                    d.field + ")";
        rows.push_back(
            {std::string(".dnp: ") + d.name, render("--profile " + shellQuoted(file)), {refused}});
        rows.push_back(
            {std::string(".dnp for configure: ") + d.name,
             "configure --input " + shellQuoted(inputPattern()) + " --profile " + shellQuoted(file),
             {refused},
             false,
             offscreen});
        const fs::path block = damagedBlockFile(d.damage, std::string("block ") + d.name);
        // Two lines are expected here, the warning and the closing count that names the first
        // frame affected. The reason is the same text as for the file, since both come from the
        // same damage.
        rows.push_back({std::string("PrivateData: ") + d.name,
                        render("--private-data " + shellQuoted(block)),
                        {std::string("warning: PrivateData: noise profile ") + d.field +
                             "; frames pass through unfiltered",
                         std::string("3 frames passed through unfiltered, the first is frame 0: "
                                     "PrivateData: noise profile ") +
                             d.field},
                        true});
    }
    for (const PresetDamage& d : presetDamages()) {
        // A copy, so the damage stays out of the shared defaults and does not add up from row to
        // row.
        FilterSettings settings = defaultFilterSettings[1];
        d.damage(settings);
        const fs::path file = folder_ / (std::string("preset ") + d.name + ".lfp");
        writePresetRecord(file, settings);
        // The profile given is the good one, which leaves the preset as the only thing to refuse.
        rows.push_back(
            {std::string(".lfp: ") + d.name,
             render("--profile " + shellQuoted(goodProfile()) + " --preset " + shellQuoted(file)),
             {"cannot load the preset " + file.string() +
              ": File reading error or format error. (" + d.refusal + ")"}});
    }
    // Flipping the top bit turns the peak negative and keeps its size: a high byte of 0x42 becomes
    // 0xC2. The size depends on the measurement, so the expected text fixes only the minus sign.
    const fs::path negative =
        flippedProfileFile([](uint8_t b) { return uint8_t(b ^ 0x80); }, "sign flipped");
    // 0x7F clears the sign and sets the upper seven exponent bits. The lowest exponent bit is in
    // the next byte, so the result is either at least 2^127, about 1.7e38, or an infinity or NaN;
    // the expected text leaves the value open.
    const fs::path huge = flippedProfileFile([](uint8_t) { return uint8_t(0x7F); }, "huge");
    rows.push_back({".dnp: a sign bit flipped in the statistics",
                    render("--profile " + shellQuoted(negative)),
                    {"cannot load the profile " + negative.string() +
                     ": File reading error or format error. (noise profile planeStats[3] word 4 "
                     "is -*, not within 1e-16..1e+12)"}});
    rows.push_back({".dnp: an exponent byte flipped in the statistics",
                    render("--profile " + shellQuoted(huge)),
                    {"cannot load the profile " + huge.string() +
                     ": File reading error or format error. (noise profile planeStats[3] word 4 "
                     "is *)"}});

    // Frame files with a sample above the maximum value of their header.
    struct Frames {
        const char* name;
        int32_t maxval;
    };
    // Both maxima leave room above them in the sample's width, one byte for 200 and two for 1000,
    // so 201 and 1001 can be stored as they are. With 255 no one-byte sample could exceed the
    // header.
    for (const Frames f : {Frames{"8-bit, maxval 200", 200}, Frames{"16-bit, maxval 1000", 1000}}) {
        const std::string pattern = (folder_ / (std::string(f.name) + " %d.ppm")).string();
        writeClip(pattern, f.maxval);
        RgbFrame frame;
        std::string error;
        ASSERT_TRUE(readPnmFile(numberedPath(pattern, 1), frame, error)) << error;
        // One sample of the middle frame goes one above the limit while the frame keeps its
        // declared maximum; frames 0 and 2 stay valid.
        frame.at(7, 5, 1) = uint16_t(f.maxval + 1);
        ASSERT_TRUE(writePnmFile(numberedPath(pattern, 1), frame));
        const std::string named = numberedPath(pattern, 1) + ": a sample above the maximum value " +
                                  std::to_string(f.maxval) + " its header declares";
        rows.push_back({std::string("render of frames ") + f.name,
                        "render --input " + shellQuoted(pattern) + " --output " +
                            shellQuoted(outputPattern()) + " --profile " +
                            shellQuoted(goodProfile()),
                        {named}});
        // Frame 1 is asked for because it is the damaged one. The output has a name of its own, so
        // made.dnp, which other rows still use, cannot be overwritten.
        rows.push_back({std::string("make-profile from frames ") + f.name,
                        "make-profile --input " + shellQuoted(pattern) + " --frame 1 --output " +
                            shellQuoted(folder_ / "new.dnp"),
                        {named}});
    }
    const fs::path pam = folder_ / "alpha 0.pam";
    {
        // The inner block closes the file before any run reads it. Its name is what the pattern
        // "alpha %d.pam" gives for frame 0.
        std::ofstream file(pam, std::ios::binary);
        file << "P7\nWIDTH 48\nHEIGHT 40\nDEPTH 4\nMAXVAL 300\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (int i = 0; i < 48 * 40 * 4; ++i) {
            // Sample 1000 is the first channel of pixel 250, at column 10 of row 5, and is one
            // above the limit; the others stay within 0..299. As 300 does not fit in a byte, each
            // sample is written as two, high byte first.
            const int v = i == 1000 ? 301 : (i * 7) % 300;
            file.put(char(v >> 8)).put(char(v & 0xFF));
        }
    }
    rows.push_back({"render of a PAM frame, maxval 300",
                    "render --input " + shellQuoted(folder_ / "alpha %d.pam") + " --output " +
                        shellQuoted(outputPattern()),
                    {pam.string() + ": a sample above the maximum value 300 its header declares"}});

    // Numbers outside the range of the parameter they set.
    const std::string threshold = "--threshold wants a number from -100 to 150: ";
    // Covers what a number parser may let through: NaN and infinities, a value that fits a double
    // but not a float, values just past either end, and a number with a character left over. The
    // quotes in the last one are for the shell, which removes them, so the refusal does not repeat
    // them.
    for (const char* value : {"nan", "inf", "-inf", "1e300", "150.5", "-100.01", "7%", "''"}) {
        rows.push_back({std::string("--threshold ") + value,
                        render("--profile " + shellQuoted(goodProfile()) + " --threshold " + value),
                        {threshold + (std::string(value) == "''" ? "" : value)}});
    }
    // The refusal repeats the argument as it was typed, capitals included.
    rows.push_back({"configure --threshold NaN",
                    "configure --input " + shellQuoted(inputPattern()) + " --threshold NaN",
                    {threshold + "NaN"},
                    false,
                    offscreen});
    // The option text is both the row's label and what is added to the command. "0x48" is read as
    // width 0 and height 48, not as a hexadecimal number, so the refusal is about the width;
    // "64x1e9" has a good width and fails on the height.
    const struct {
        const char* option;
        const char* said;
    } numbers[] = {
        {"--first -1", "--first wants a whole number from 0 to 1000000000: -1"},
        {"--first 1e3", "--first wants a whole number from 0 to 1000000000: 1e3"},
        {"--raw 0x48", "--raw width wants a whole number from 1 to 65535: 0"},
        {"--raw 64x1e9", "--raw height wants a whole number from 1 to 65535: 1e9"},
        {"--gpu 16", "--gpu wants a whole number from 0 to 15: 16"},
        {"--threads 0", "--threads wants a whole number from 1 to 32: 0"},
        {"--radius 2.5", "--radius wants a whole number from 0 to 5: 2.5"},
    };
    for (const auto& n : numbers) rows.push_back({n.option, render(n.option), {n.said}});
    rows.push_back({"configure --frame -2",
                    "configure --input " + shellQuoted(inputPattern()) + " --frame -2",
                    {"--frame wants a whole number from 0 to 1000000000: -2"},
                    false,
                    offscreen});
    rows.push_back({"benchmark --radius nan",
                    "benchmark --radius nan",
                    {"--radius wants a whole number from 0 to 5: nan"}});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // Rows that pass frames through leave three files behind, which would make the next
        // refused row fail its check that no frame was written.
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        const ToolRun result =
            runHostTool(row.arguments, folder_, folder_ / "home", row.environment);
        for (const std::string& line : row.said)
            EXPECT_TRUE(hasLine(result.err, "lumora-host: " + line)) << line << "\n" << result.err;
        if (row.passedThrough) {
            EXPECT_NE(result.exitCode, 0);
            EXPECT_NE(result.out.find("3 passed through unfiltered"), std::string::npos)
                << result.out;
            // The frames must still be there, each identical to its input: refused PrivateData
            // costs the filtering, not the picture.
            for (int32_t n = 0; n < 3; ++n) EXPECT_TRUE(outputEqualsInput(n)) << n;
        } else {
            // Exactly 1 is asked for, so that a run ended by a crash is not taken for a refusal.
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_FALSE(fs::exists(numberedPath(outputPattern(), 1)));
        }
    }
}

}  // namespace
}  // namespace lumora
