// `lumora-host render` as a separate process: its exit code and report
// when a clip or "PrivateData" keeps frames from being filtered, and the
// frames it writes with any thread count.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/SanitizedHeap.h"
#include "host/TestClip.h"
#include "profiles/MemFile.h"
#include "profiles/PresetFile.h"
#include "profiles/StandardAllocator.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class RenderCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("RenderCommand");
        fs::create_directories(folder_ / "out");
    }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    std::string outputPattern() const { return (folder_ / "out" / "f_%04d.ppm").string(); }

    // Noisy frames of the test clip; `width` per frame number.
    void writeClip(const std::vector<int32_t>& numbers, int32_t oddFrame = -1) {
        for (int32_t n : numbers) writeFrame(n, n == oddFrame ? 80 : 64, 48, 255);
    }

    // Noisy frame `n` of the test clip, of any size and depth.
    void writeFrame(int32_t n, int32_t width, int32_t height, int32_t maxval) {
        RgbFrame frame;
        renderCleanFrame(width, height, n, maxval, frame);
        addSignalDependentNoise(frame, 3, n);
        ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
    }

    fs::path writeBlock(const std::vector<uint8_t>& block) {
        const fs::path path = folder_ / "private.bin";
        EXPECT_TRUE(writeBlockFile(path.string(), block));
        return path;
    }

    ToolRun run(const std::string& arguments) {
        return runHostTool(arguments, folder_, folder_ / "home");
    }

    ToolRun render(const fs::path& privateData) {
        return run("render --input " + shellQuoted(inputPattern()) + " --output " +
                   shellQuoted(outputPattern()) + " --private-data " + shellQuoted(privateData));
    }

    bool outputEqualsInput(int32_t n) {
        return fileText(numberedPath(outputPattern(), n)) ==
               fileText(numberedPath(inputPattern(), n));
    }

    fs::path folder_;
};

TEST_F(RenderCommandTest, HelpPrintsTheUsage) {
    for (const char* arguments : {"--help", "-h", "render -h", "render --input x --help"}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments << ": " << result.err;
        EXPECT_EQ(result.out.rfind("usage:\n", 0), 0u) << arguments << ": " << result.out;
    }
}

TEST_F(RenderCommandTest, NamesTheMissingFrameOfASequence) {
    struct Case {
        const char* name;
        std::vector<int32_t> frames;
        const char* missing;
        const char* why;  // after the name
    };
    const Case cases[] = {
        {"gap in the middle", {0, 1, 2, 4, 5}, "in_0003.ppm", ""},
        {"first frame missing", {1, 2, 3}, "in_0000.ppm", ""},
        {"no frame at all", {}, "in_0000.ppm", " (no file of the sequence found)"},
    };
    const fs::path block = writeBlock(profiledPrivateData());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().extension() == ".ppm") fs::remove(entry.path());
        }
        writeClip(c.frames);
        const ToolRun result = render(block);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find("lumora-host: missing frame file " +
                                  (folder_ / c.missing).string() + c.why + "\n"),
                  std::string::npos)
            << result.err;
    }
}

// A built profile with a filter setting that is not a number.
std::vector<uint8_t> damagedPrivateData() {
    std::vector<uint8_t> block = profiledPrivateData();
    FilterSettings settings = privateDataSettings(block);
    settings.reductionAmounts[0] = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(block.data() + 4, &settings, sizeof settings);
    return block;
}

// The profiled block with its profile changed by `change`.
template <class Change>
std::vector<uint8_t> privateDataWithProfile(Change change) {
    std::vector<uint8_t> block = profiledPrivateData();
    NoiseProfile profile;
    EXPECT_EQ(profile.loadFromBuffer(block.data() + 92, 10000, nullptr), 0);
    change(profile);
    EXPECT_TRUE(applyToPrivateData(block, profile, privateDataSettings(block)));
    return block;
}

struct FrameSize {
    int32_t width;
    int32_t height;
};

// The exit code and the summary for filtered and passed-through frames and
// their mixes, one clip per row. Frames are filtered from 40 x 40 (40 lines
// per field); smaller ones (all of a clip's frames share the first one's
// size: ClipConsistencyTest), "PrivateData" without a usable profile or
// temporal statistics, and a pass that fails
// (its memory, in the tests' fault-injecting build of the library) leave
// them unfiltered. Every frame is written, those passed through exactly as
// they came, and only a clip filtered throughout ends with 0. The library
// writes every frame a file clip delivers, so none fails here (PlaybackTest
// counts failed frames).
TEST_F(RenderCommandTest, ExitCodeAndSummaryFollowTheOutcomeOfEveryFrame) {
    enum class Block { profiled, empty, damaged, peakless, noComparison };
    struct Case {
        const char* name;
        std::vector<FrameSize> frames;
        Block block;
        int32_t radius;
        bool interlaced;
        std::vector<int32_t> passedThrough;
        const char* told = nullptr;  // a whole line on stderr besides the count
        int32_t stackFailures = 0;   // memory-stack blocks that fail
    };
    const FrameSize s{64, 48};
    const Case cases[] = {
        {"every frame filtered", {s, s, s, s}, Block::profiled, 1, false, {}},
        {"the smallest frames filtered",
         {{40, 40}, {40, 40}, {40, 40}},
         Block::profiled,
         1,
         false,
         {}},
        {"the smallest interlaced frames filtered",
         {{40, 80}, {40, 80}, {40, 80}},
         Block::profiled,
         1,
         true,
         {}},
        {"no profile",
         {s, s, s},
         Block::empty,
         1,
         false,
         {0, 1, 2},
         "lumora-host: note: PrivateData holds no built noise profile; frames pass through "
         "unfiltered\n"},
        {"damaged PrivateData",
         {s, s, s},
         Block::damaged,
         1,
         false,
         {0, 1, 2},
         "lumora-host: warning: PrivateData: filter setting reductionAmounts[0] is nan, not within "
         "0..1; frames pass through unfiltered\n"},
        {"a band peak of 0 in the profile", {s, s, s}, Block::peakless, 0, false, {0, 1, 2}},
        {"a band peak of 0 that the temporal comparison divides by",
         {s, s, s},
         Block::noComparison,
         1,
         false,
         {0, 1, 2}},
        {"every frame too narrow",
         {{39, 64}, {39, 64}, {39, 64}},
         Block::profiled,
         1,
         false,
         {0, 1, 2}},
        {"every frame too short",
         {{2000, 2}, {2000, 2}, {2000, 2}},
         Block::profiled,
         1,
         false,
         {0, 1, 2}},
        {"every interlaced field too low",
         {{64, 79}, {64, 79}, {64, 79}},
         Block::profiled,
         1,
         true,
         {0, 1, 2}},
        {"frame 0's pass out of memory", {s, s, s}, Block::profiled, 0, false, {0}, nullptr, 1},
        {"frame 0 out of memory before its passes",
         {s, s, s},
         Block::profiled,
         1,
         false,
         {0},
         nullptr,
         1},
        {"every interlaced frame out of memory",
         {{64, 80}, {64, 80}, {64, 80}},
         Block::profiled,
         2,
         true,
         {0, 1, 2},
         nullptr,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "out");
        const int32_t count = int32_t(c.frames.size());
        for (int32_t n = 0; n < count; ++n)
            writeFrame(n, c.frames[n].width, c.frames[n].height, 255);
        std::vector<uint8_t> block;
        switch (c.block) {
            case Block::profiled:
                block = profiledPrivateData();
                break;
            case Block::empty:
                block.assign(kPrivateDataBytes, 0);
                break;
            case Block::damaged:
                block = damagedPrivateData();
                break;
            case Block::peakless:
                block = privateDataWithProfile([](NoiseProfile& p) {
                    p.analysis.planeStats[1][PlaneStatistics::bandPeakWord(0)] = 0.0f;
                });
                break;
            case Block::noComparison:
                block = privateDataWithProfile([](NoiseProfile& p) {
                    p.analysis.planeStats[5][PlaneStatistics::bandPeakWord(3)] = 0.0f;
                });
                break;
        }
        std::string library;
#ifdef LUMORA_FAULT_PLUGIN
        if (c.stackFailures != 0) library = " --plugin " + shellQuoted(LUMORA_FAULT_PLUGIN);
#endif
        const std::string environment =
            c.stackFailures == 0
                ? ""
                : "LUMORA_TEST_MEMORY_STACK_FAILURES=" + std::to_string(c.stackFailures);
        const ToolRun result = runHostTool("render --input " + shellQuoted(inputPattern()) +
                                               " --output " + shellQuoted(outputPattern()) +
                                               " --private-data " + shellQuoted(writeBlock(block)) +
                                               " --radius " + std::to_string(c.radius) +
                                               (c.interlaced ? " --interlaced" : "") + library,
                                           folder_, folder_ / "home", environment);
        const size_t passed = c.passedThrough.size();
        EXPECT_EQ(result.exitCode, passed == 0 ? 0 : 1) << result.err;
        const std::string summary = "rendered " + std::to_string(count) + " frames (0 failed, " +
                                    std::to_string(passed) + " passed through unfiltered) at ";
        EXPECT_EQ(result.out.rfind(summary, 0), 0u) << result.out;
        if (passed == 0) {
            EXPECT_EQ(result.err.find("passed through"), std::string::npos) << result.err;
        } else {
            // Why, as far as the host can tell; else the library's log,
            // above the count, says it.
            const FrameSize size = c.frames[0];
            const std::string why =
                c.block == Block::empty      ? ": PrivateData holds no built noise profile"
                : c.block != Block::profiled ? ": PrivateData: *"
                : c.stackFailures != 0
                    ? " (see the error log above)"
                    : std::string(": the effect filters ") +
                          (c.interlaced ? "interlaced frames of at least 40x80"
                                        : "frames of at least 40x40") +
                          ", and the clip's frames are " + std::to_string(size.width) + "x" +
                          std::to_string(size.height);
            const std::string count = "lumora-host: " + std::to_string(passed) +
                                      " frames passed through unfiltered, the first is frame " +
                                      std::to_string(c.passedThrough[0]);
            EXPECT_TRUE(hasLine(result.err, count + why)) << result.err;
            if (c.stackFailures != 0) {
                const size_t log = result.err.find("Lumora error log");
                EXPECT_LT(log, result.err.find(count)) << result.err;
                EXPECT_NE(result.err.find("Error: std::bad_alloc", log), std::string::npos)
                    << result.err;
            }
        }
        if (c.told != nullptr) {
            EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
        } else if (c.block == Block::profiled) {
            EXPECT_EQ(result.err.find("PrivateData"), std::string::npos) << result.err;
        }
        // The library's log says once why a block is not filtered with; a
        // profile the filter cannot use may be caught there or by the engine.
        if (c.block == Block::damaged) {
            EXPECT_EQ(occurrences(result.err, "Error: PrivateData: "), 1u) << result.err;
        } else if (c.block == Block::profiled || c.block == Block::empty) {
            EXPECT_EQ(occurrences(result.err, "Error: PrivateData: "), 0u) << result.err;
        }
        for (int32_t n = 0; n < count; ++n) {
            const bool unfiltered = std::find(c.passedThrough.begin(), c.passedThrough.end(), n) !=
                                    c.passedThrough.end();
            EXPECT_EQ(outputEqualsInput(n), unfiltered) << "frame " << n;
        }
    }
}

// Frames at the filter's least size and one sample under it on either side,
// progressive and interlaced (40 rows per field): those under it pass
// through, and the tool says why, with both sizes.
TEST_F(RenderCommandTest, FramesUnderTheLeastSizeToFilterSayWhyTheyPassThrough) {
    const fs::path block = writeBlock(profiledPrivateData());
    for (const bool interlaced : {false, true}) {
        const int32_t leastHeight = interlaced ? 80 : 40;
        for (const int32_t width : {39, 40}) {
            for (const int32_t height : {leastHeight - 1, leastHeight}) {
                const std::string size = std::to_string(width) + "x" + std::to_string(height);
                SCOPED_TRACE(size + (interlaced ? " interlaced" : ""));
                fs::remove_all(folder_ / "out");
                fs::create_directories(folder_ / "out");
                for (int32_t n = 0; n < 2; ++n) writeFrame(n, width, height, 255);
                const ToolRun result =
                    run("render --input " + shellQuoted(inputPattern()) + " --output " +
                        shellQuoted(outputPattern()) + " --private-data " + shellQuoted(block) +
                        " --radius 1" + (interlaced ? " --interlaced" : ""));
                const bool filtered = width >= 40 && height >= leastHeight;
                EXPECT_EQ(result.exitCode, filtered ? 0 : 1) << result.err;
                const std::string why =
                    std::string(
                        "lumora-host: 2 frames passed through unfiltered, the first is "
                        "frame 0: the effect filters ") +
                    (interlaced ? "interlaced " : "") + "frames of at least 40x" +
                    std::to_string(leastHeight) + ", and the clip's frames are " + size + "\n";
                EXPECT_EQ(result.err.find(why) != std::string::npos, !filtered) << result.err;
                if (filtered) EXPECT_EQ(result.err, "") << result.err;
                for (int32_t n = 0; n < 2; ++n) EXPECT_EQ(outputEqualsInput(n), !filtered) << n;
            }
        }
    }
}

// --first N: the clip starts at the file numbered N and each frame is
// written under its own number; the files before it are neither read nor
// written. An empty block passes every frame through as it was read.
TEST_F(RenderCommandTest, TheClipStartsAtTheFirstFileGiven) {
    writeClip({0, 1, 2, 3, 4, 5});
    const fs::path block = writeBlock(std::vector<uint8_t>(kPrivateDataBytes, 0));
    const ToolRun result =
        run("render --first 3 --input " + shellQuoted(inputPattern()) + " --output " +
            shellQuoted(outputPattern()) + " --private-data " + shellQuoted(block));
    EXPECT_EQ(result.out.rfind("rendered 3 frames (0 failed, 3 passed through unfiltered) at ", 0),
              0u)
        << result.out;
    for (int32_t n = 0; n < 3; ++n) EXPECT_FALSE(fs::exists(numberedPath(outputPattern(), n)));
    for (int32_t n = 3; n < 6; ++n) EXPECT_TRUE(outputEqualsInput(n)) << "frame " << n;
}

// The options that set how the effect filters reach it: each run gives
// frames unlike every other run's. (--adaptive and --lower-field-first give
// this small clip the same frames as without them, so they are left out.)
TEST_F(RenderCommandTest, EveryFilteringOptionChangesTheFrames) {
    for (int32_t n = 0; n < 3; ++n) writeFrame(n, 64, 80, 255);
    const fs::path block = writeBlock(profiledPrivateData());
    const char* const runs[] = {
        "--radius 1",
        "--radius 0",
        "--radius 2",
        "--radius 1 --interlaced",
        "--radius 1 --threshold 150",
    };
    std::vector<std::string> frames;
    for (const char* options : runs) {
        SCOPED_TRACE(options);
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        const ToolRun result = run("render --input " + shellQuoted(inputPattern()) + " --output " +
                                   shellQuoted(outputPattern()) + " --private-data " +
                                   shellQuoted(block) + " " + options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::string all;
        for (int32_t n = 0; n < 3; ++n) all += fileText(numberedPath(outputPattern(), n));
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_NE(all, frames[i]) << "the same frames as " << runs[i];
        frames.push_back(all);
    }
}

// A preset tunes the filter of the profile it is given with: each preset
// gives frames unlike the profile's own settings and unlike another preset.
TEST_F(RenderCommandTest, APresetTunesTheProfilesFilter) {
    writeClip({0, 1, 2});
    const fs::path profile = folder_ / "good.dnp";
    NoiseProfile built;
    ASSERT_EQ(built.loadFromBuffer(profiledPrivateData().data() + 92, 10000, nullptr), 0);
    ASSERT_EQ(built.saveToFile(profile.c_str(), false), 0);
    // The profile's own settings (full reduction) with every band's reduction
    // at none and at half.
    std::vector<std::string> options = {""};
    for (const float amount : {0.0f, 0.5f}) {
        FilterSettings settings = defaultFilterSettings[1];
        for (float& reduction : settings.reductionAmounts) reduction = amount;
        const fs::path preset = folder_ / ("reduction " + std::to_string(amount) + ".lfp");
        MemFile file(&standardAllocator);
        writeFilterPreset(&settings, &file);
        std::ofstream(preset, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        options.push_back(" --preset " + shellQuoted(preset));
    }
    std::vector<std::string> frames;
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        const ToolRun result =
            run("render --input " + shellQuoted(inputPattern()) + " --output " +
                shellQuoted(outputPattern()) + " --profile " + shellQuoted(profile) + option);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::string all;
        for (int32_t n = 0; n < 3; ++n) all += fileText(numberedPath(outputPattern(), n));
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_NE(all, frames[i]) << "the same frames as with '" << options[i] << "'";
        frames.push_back(all);
    }
}

// A raw stream of each format gives the frames its files give: rgb24 holds
// 8-bit samples, rgb48le 16-bit samples low byte first, in and out.
TEST_F(RenderCommandTest, EveryRawFormatCarriesTheFramesItsFilesCarry) {
    const fs::path block = writeBlock(profiledPrivateData());
    struct Format {
        const char* name;
        int32_t maxval;
    };
    for (const Format& format : {Format{"rgb24", 255}, Format{"rgb48le", 65535}}) {
        const int32_t maxval = format.maxval;
        SCOPED_TRACE(format.name);
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        std::string stream;
        const auto put = [&](const RgbFrame& frame, std::string& bytes) {
            for (const uint16_t sample : frame.samples) {
                bytes += char(sample & 0xFF);
                if (maxval > 255) bytes += char(sample >> 8);
            }
        };
        for (int32_t n = 0; n < 3; ++n) {
            RgbFrame frame;
            renderCleanFrame(64, 48, n, maxval, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
            put(frame, stream);
        }
        const fs::path raw = folder_ / "clip.raw";
        std::ofstream(raw, std::ios::binary) << stream;
        const std::string common = " --private-data " + shellQuoted(block) + " --radius 1";
        const ToolRun files = run("render --input " + shellQuoted(inputPattern()) + " --output " +
                                  shellQuoted(outputPattern()) + common);
        ASSERT_EQ(files.exitCode, 0) << files.err;
        std::string expected;
        for (int32_t n = 0; n < 3; ++n) {
            RgbFrame frame;
            std::string error;
            ASSERT_TRUE(readPnmFile(numberedPath(outputPattern(), n), frame, error)) << error;
            ASSERT_EQ(frame.maxval, maxval);
            put(frame, expected);
        }
        const ToolRun streamed =
            run(std::string("render --input - --output - --raw 64x48 --raw-format ") + format.name +
                common + " < " + shellQuoted(raw));
        ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
        EXPECT_TRUE(streamed.out == expected) << "the streamed frames differ from the files'";
    }
}

// --host-format picks the frames the effect is given: 8-bit frames carry a
// 16-bit clip in 8-bit steps, 2.14 frames (a 16-bit clip's own) keep its
// finer steps. An empty block passes the frames through the host's frames.
TEST_F(RenderCommandTest, TheHostFormatSetsTheFramesTheEffectIsGiven) {
    for (int32_t n = 0; n < 2; ++n) writeFrame(n, 64, 48, 65535);
    const fs::path block = writeBlock(std::vector<uint8_t>(kPrivateDataBytes, 0));
    struct Case {
        const char* option;
        bool eightBitSteps;
    };
    for (const Case& c :
         {Case{" --host-format 8", true}, Case{" --host-format 2.14", false}, Case{"", false}}) {
        SCOPED_TRACE(c.option);
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        run("render --input " + shellQuoted(inputPattern()) + " --output " +
            shellQuoted(outputPattern()) + " --private-data " + shellQuoted(block) + c.option);
        for (int32_t n = 0; n < 2; ++n) {
            RgbFrame frame;
            std::string error;
            ASSERT_TRUE(readPnmFile(numberedPath(outputPattern(), n), frame, error)) << error;
            ASSERT_EQ(frame.maxval, 65535);
            const bool eightBitSteps =
                std::all_of(frame.samples.begin(), frame.samples.end(),
                            [](uint16_t sample) { return sample % 257 == 0; });
            EXPECT_EQ(eightBitSteps, c.eightBitSteps) << "frame " << n;
        }
    }
}

TEST_F(RenderCommandTest, RefusesARadiusOutsideTheEffectsRange) {
    writeClip({0, 1});
    const fs::path block = writeBlock(profiledPrivateData());
    for (const char* radius : {"6", "-1"}) {
        SCOPED_TRACE(radius);
        const ToolRun result = run("render --input " + shellQuoted(inputPattern()) + " --output " +
                                   shellQuoted(outputPattern()) + " --private-data " +
                                   shellQuoted(block) + " --radius " + radius);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(std::string("lumora-host: --radius wants a whole number from 0 "
                                              "to 5: ") +
                                  radius + "\n"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(numberedPath(outputPattern(), 0)));
    }
}

TEST_F(RenderCommandTest, NamesTheProfileOrPresetThatDoesNotLoadAndWhy) {
    writeClip({0, 1});
    const fs::path profile = folder_ / "good.dnp";
    NoiseProfile built;
    ASSERT_EQ(built.loadFromBuffer(profiledPrivateData().data() + 92, 10000, nullptr), 0);
    ASSERT_EQ(built.saveToFile(profile.c_str(), false), 0);
    const fs::path garbage = folder_ / "garbage.bin";
    std::ofstream(garbage) << "not a profile at all";
    const fs::path missing = folder_ / "missing.dnp";
    struct Case {
        std::string options;
        std::string message;
    };
    const Case cases[] = {
        {"--profile " + shellQuoted(missing),
         "cannot load the profile " + missing.string() + ": No such file or directory\n"},
        {"--profile " + shellQuoted(folder_),
         "cannot load the profile " + folder_.string() + ": it is a folder\n"},
        {"--profile " + shellQuoted(garbage), "cannot load the profile " + garbage.string() +
                                                  ": Specified file is not valid device noise "
                                                  "profile file.\n"},
        {"--profile " + shellQuoted(profile) + " --preset " + shellQuoted(missing),
         "cannot load the preset " + missing.string() + ": No such file or directory\n"},
        {"--profile " + shellQuoted(profile) + " --preset " + shellQuoted(garbage),
         "cannot load the preset " + garbage.string() +
             ": Specified file is not valid preset file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun result = run("render --input " + shellQuoted(inputPattern()) + " --output " +
                                   shellQuoted(outputPattern()) + " " + c.options);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("lumora-host: " + c.message), std::string::npos) << result.err;
    }
}

// Every output file left on disk holds a whole frame; none is numbered from
// `firstMissing` on.
void expectWholeFramesBefore(const std::string& pattern, int32_t firstMissing, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        const std::string path = numberedPath(pattern, n);
        if (n >= firstMissing) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
            continue;
        }
        RgbFrame frame;
        std::string error;
        EXPECT_TRUE(readPnmFile(path, frame, error)) << error;
    }
}

size_t toolMessages(const std::string& err) {
    return occurrences("\n" + err, "\nlumora-host: ");
}

// A frame that cannot be written whole, because the file size limit stops
// it (a full disk's partial file) or the disk is full, is removed, and the
// message names its file and the system's reason once, also when the input
// breaks off at the same time.
TEST_F(RenderCommandTest, AFrameThatCannotBeWrittenWholeLeavesNoFile) {
    struct Case {
        const char* name;
        const char* launcher;
        int32_t fullFrame;  // written into /dev/full; -1: none
        int32_t damagedFrame;
        std::string message;
    };
    const Case cases[] = {
        {"file size limit", "trap '' XFSZ; ulimit -f 8;", -1, -1,
         "cannot write frame 0 to " + numberedPath(outputPattern(), 0) + ": File too large\n"},
        {"full disk", "", 1, -1,
         "cannot write frame 1 to " + numberedPath(outputPattern(), 1) +
             ": No space left on device\n"},
        {"full disk and a damaged input frame", "", 0, 2,
         numberedPath(inputPattern(), 2) + ": truncated pixel data\n"},
    };
    const fs::path block = writeBlock(profiledPrivateData());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        writeClip({0, 1, 2, 3, 4});
        if (c.fullFrame >= 0)
            fs::create_symlink("/dev/full", numberedPath(outputPattern(), c.fullFrame));
        if (c.damagedFrame >= 0) {
            const std::string damaged = numberedPath(inputPattern(), c.damagedFrame);
            fs::resize_file(damaged, fs::file_size(damaged) - 100);
        }
        const ToolRun result =
            runHostTool("render --input " + shellQuoted(inputPattern()) + " --output " +
                            shellQuoted(outputPattern()) + " --private-data " + shellQuoted(block) +
                            " --radius 1",
                        folder_, folder_ / "home", "", c.launcher);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("lumora-host: " + c.message), std::string::npos) << result.err;
        EXPECT_EQ(toolMessages(result.err), 1u) << result.err;
        const int32_t firstMissing = c.fullFrame >= 0 ? c.fullFrame : 0;
        // A device is written directly and never removed: the link to it stays.
        if (c.fullFrame >= 0) {
            EXPECT_TRUE(fs::is_symlink(numberedPath(outputPattern(), c.fullFrame)));
            fs::remove(numberedPath(outputPattern(), c.fullFrame));
        }
        expectWholeFramesBefore(outputPattern(), firstMissing, 5);
    }
}

// A frame that cannot be read stops the render at once: the frames rendered
// before it are written whole, also the one still being written then. Frame
// 0 goes into a pipe that the test drains only once the tool has read the
// damaged frame 3 (which rendering frame 2 needs) and closed it: the order
// is certain, whatever the machine's load.
TEST_F(RenderCommandTest, ADamagedInputFrameStopsTheRenderWithEveryFrameWrittenWhole) {
    constexpr int32_t kWidth = 320, kHeight = 192;  // more than a pipe holds
    for (int32_t n = 0; n < 6; ++n) {
        RgbFrame frame;
        renderCleanFrame(kWidth, kHeight, n, 255, frame);
        addSignalDependentNoise(frame, 3, n);
        ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
    }
    const std::string damaged = numberedPath(inputPattern(), 3);
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    const std::string pipePath = numberedPath(outputPattern(), 0);
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    const int damagedRead = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(damagedRead, 0);
    ASSERT_GE(inotify_add_watch(damagedRead, damaged.c_str(), IN_CLOSE_NOWRITE), 0);
    std::string drained;
    std::thread drain([&] {
        const int pipe = open(pipePath.c_str(), O_RDONLY);
        if (pipe < 0) return;
        char bytes[65536];
        ssize_t got = read(pipe, bytes, 1);
        // Until the damaged frame has been read, or the tool has let go of
        // the pipe without reading it.
        pollfd waits[2] = {{damagedRead, POLLIN, 0}, {pipe, 0, 0}};
        while (got > 0 && poll(waits, 2, -1) > 0 && waits[0].revents == 0 &&
               waits[1].revents == 0) {
        }
        while (got > 0) {
            drained.append(bytes, size_t(got));
            got = read(pipe, bytes, sizeof bytes);
        }
        close(pipe);
    });
    const ToolRun result = run("render --input " + shellQuoted(inputPattern()) + " --output " +
                               shellQuoted(outputPattern()) + " --private-data " +
                               shellQuoted(writeBlock(profiledPrivateData())) + " --radius 1");
    // Lets the drain go when the tool never opened the pipe.
    const int unblock = open(pipePath.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    drain.join();
    close(damagedRead);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("lumora-host: " + damaged + ": truncated pixel data\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(toolMessages(result.err), 1u) << result.err;
    // What came through the pipe is checked as the file it stands for.
    fs::remove(pipePath);
    std::ofstream(pipePath, std::ios::binary) << drained;
    expectWholeFramesBefore(outputPattern(), 2, 6);
    EXPECT_TRUE(fs::exists(numberedPath(outputPattern(), 1)));
}

// The peak resident memory of a shell command's process, in KiB, as the
// launcher that measures it reports it to `report`; -1 when it cannot be
// measured.
long peakResidentKiB(const std::string& command, const fs::path& report) {
    fs::remove(report);
    const int status =
        std::system((peakMeasuringLauncher(report) + " sh -c " + shellQuoted(command)).c_str());
    return status == -1 ? -1 : reportedPeakKiB(report);
}

// A raw stream's frames are made as they come, not from the size it is
// given: an empty stream of huge frames needs no memory for them, and a
// frame that does not fit the memory left ends the tool with a message, not
// an abort. The data limit (1 GB) stands in for a machine's memory.
TEST_F(RenderCommandTest, RawStreamFramesAreMadeAsTheyArrive) {
#if LUMORA_SANITIZED_HEAP || LUMORA_THREAD_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a data limit";
#endif
    const fs::path firstLines = folder_ / "first-lines.rgb";
    std::ofstream(firstLines, std::ios::binary) << std::string(200000, '\x40');
    struct Case {
        const char* size;
        fs::path stream;
        const char* message;
    };
    const Case cases[] = {
        {"30000x30000", "/dev/null", "lumora-host: no frames\n"},
        {"8000x8000", "/dev/null", "lumora-host: no frames\n"},
        {"30000x30000", firstLines, "lumora-host: out of memory reading frame 0\n"},
    };
    const fs::path block = writeBlock(profiledPrivateData());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " from " + c.stream.string());
        const ToolRun result =
            runHostTool("render --input - --output - --raw " + std::string(c.size) +
                            " --private-data " + shellQuoted(block) + " < " + shellQuoted(c.stream),
                        folder_, folder_ / "home", "", "ulimit -d 1000000;");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Nor does the tool make frames for an empty stream on the side: it
    // stays far below the size of one frame (256 MB).
    const long peak =
        peakResidentKiB("HOME=" + shellQuoted(folder_ / "home") +
                            " XDG_CONFIG_HOME=" + shellQuoted(folder_ / "home" / "config") +
                            " exec " + shellQuoted(hostToolPath()) +
                            " render --input - --output - --raw 8000x8000 --private-data " +
                            shellQuoted(block) + " < /dev/null > /dev/null 2>&1",
                        folder_ / "peak.txt");
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 128 * 1024);
}

// What a render left behind: its summary's counts (-1 without a summary),
// and per frame whether its output file is missing, equal to its input or
// different from it.
struct RenderTrace {
    int exitCode = -1;
    int rendered = -1, failed = -1, passedThrough = -1;
    int same = 0, different = 0, missing = 0;
};

// Under a data limit a render may run short of memory anywhere: in a pass of
// the filter, reading a frame, writing one. Whatever it meets, a frame
// written unfiltered is counted as passed through, the summary says how the
// frames came out also when a frame stops the render, and only a clip
// filtered throughout ends with 0. Where the limit bites depends on the
// build, so the test first looks for the lowest limit (to 4 MB) under which
// the clip renders cleanly, then renders under a dozen limits below it.
TEST_F(RenderCommandTest, UnderAMemoryLimitEveryFrameLeftUnfilteredIsCounted) {
#if LUMORA_SANITIZED_HEAP || LUMORA_THREAD_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a data limit";
#endif
    constexpr int32_t kFrames = 6;
    for (int32_t n = 0; n < kFrames; ++n) {
        RgbFrame frame;
        renderCleanFrame(960, 540, n, 255, frame);
        addSignalDependentNoise(frame, 3, n);
        ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
    }
    const fs::path block = writeBlock(profiledPrivateData());
    const auto renderUnder = [&](long limitKiB) {
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        const ToolRun run = runHostTool(
            "render --input " + shellQuoted(inputPattern()) + " --output " +
                shellQuoted(outputPattern()) + " --private-data " + shellQuoted(block) +
                " --radius 2 --threads 2",
            folder_, folder_ / "home", "", "ulimit -d " + std::to_string(limitKiB) + ";");
        RenderTrace trace;
        trace.exitCode = run.exitCode;
        std::sscanf(run.out.c_str(), "rendered %d frames (%d failed, %d passed through",
                    &trace.rendered, &trace.failed, &trace.passedThrough);
        for (int32_t n = 0; n < kFrames; ++n) {
            if (!fs::exists(numberedPath(outputPattern(), n))) {
                ++trace.missing;
            } else if (outputEqualsInput(n)) {
                ++trace.same;
            } else {
                ++trace.different;
            }
        }
        return trace;
    };
    long clean = 1 << 20, short_ = 32 << 10;
    ASSERT_EQ(renderUnder(clean).exitCode, 0);
    while (clean - short_ > 4096) {
        const long middle = (clean + short_) / 2;
        (renderUnder(middle).exitCode == 0 ? clean : short_) = middle;
    }
    int unfilteredRuns = 0;
    for (long limit = clean - 4096; limit >= clean - 48 * 1024; limit -= 4096) {
        SCOPED_TRACE("ulimit -d " + std::to_string(limit));
        const RenderTrace t = renderUnder(limit);
        if (t.rendered < 0) {
            // Stopped before a frame was rendered: nothing may have been written.
            EXPECT_EQ(t.same + t.different, 0);
            EXPECT_NE(t.exitCode, 0);
            continue;
        }
        EXPECT_LE(t.same, t.passedThrough) << "frames written unfiltered and not counted";
        EXPECT_LE(t.same + t.different, t.rendered);
        if (t.exitCode == 0) {
            EXPECT_EQ(t.failed + t.passedThrough, 0);
            EXPECT_EQ(t.different, kFrames);
        } else {
            EXPECT_EQ(t.exitCode, 1);
        }
        if (t.passedThrough > 0) ++unfilteredRuns;
    }
    EXPECT_GT(unfilteredRuns, 0) << "the limit never left a frame unfiltered";
}

constexpr int32_t kThreadClipFrames = 4;
constexpr int32_t kThreadClipWidth = 320;
constexpr int32_t kThreadClipHeight = 192;

// Frames read ahead and written behind the filtering, from numbered files
// and from a raw stream, and the thread count of one run.
class RenderThreadCountTest : public RenderCommandTest {
protected:
    void SetUp() override {
        RenderCommandTest::SetUp();
        fs::create_directories(folder_ / "home" / "config" / "Korvane");
        std::ofstream raw(folder_ / "clip.rgb", std::ios::binary);
        for (int32_t n = 0; n < kThreadClipFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(kThreadClipWidth, kThreadClipHeight, n, 255, frame);
            addSignalDependentNoise(frame, 5, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
            for (uint16_t v : frame.samples) raw.put(char(v));
        }
        std::ofstream(settingsFile()) << "[General]\nNumThreads=2\nColorTheme=1\n";
        ASSERT_EQ(run("make-profile --input " + shellQuoted(inputPattern()) + " --output " +
                      shellQuoted(profile()))
                      .exitCode,
                  0);
    }

    fs::path profile() const { return folder_ / "clip.dnp"; }
    fs::path settingsFile() const { return folder_ / "home/config/Korvane/Lumora AVX 64.conf"; }

    ToolRun renderTo(const std::string& output, const std::string& options) {
        return run("render --input " + shellQuoted(inputPattern()) + " --output " +
                   shellQuoted(output) + " --profile " + shellQuoted(profile()) + " --radius 1 " +
                   options);
    }

    // The pixel bytes of the numbered output frames, in order.
    std::string pixels(const std::string& pattern) {
        std::string all;
        for (int32_t n = 0; n < kThreadClipFrames; ++n) {
            RgbFrame frame;
            std::string error;
            EXPECT_TRUE(readPnmFile(numberedPath(pattern, n), frame, error)) << error;
            for (uint16_t v : frame.samples) all += char(v);
        }
        return all;
    }
};

TEST_F(RenderThreadCountTest, EveryThreadCountAndAStreamGiveTheSameFrames) {
    const std::string settled = (folder_ / "settings_%04d.ppm").string();
    const ToolRun first = renderTo(settled, "");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string settingsBefore = fileText(settingsFile());
    EXPECT_NE(settingsBefore.find("NumThreads=2\n"), std::string::npos) << settingsBefore;
    const std::string expected = pixels(settled);
    ASSERT_EQ(expected.size(),
              size_t(kThreadClipFrames) * kThreadClipWidth * kThreadClipHeight * 3);
    for (int threads : {1, 3}) {
        const std::string output =
            (folder_ / ("t" + std::to_string(threads) + "_%04d.ppm")).string();
        const ToolRun r = renderTo(output, "--threads " + std::to_string(threads));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(pixels(output), expected) << threads << " threads";
    }
    // The user's settings are not the ones a run with --threads changes.
    EXPECT_EQ(fileText(settingsFile()), settingsBefore);

    const ToolRun streamed =
        run("render --input - --output - --raw " + std::to_string(kThreadClipWidth) + "x" +
            std::to_string(kThreadClipHeight) + " --raw-format rgb24 --profile " +
            shellQuoted(profile()) + " --radius 1 < " + shellQuoted(folder_ / "clip.rgb"));
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_EQ(streamed.out, expected);
    // A stream that ends inside a frame is an error, not a shorter clip.
    const fs::path cut = folder_ / "cut.rgb";
    fs::copy_file(folder_ / "clip.rgb", cut);
    fs::resize_file(cut, fs::file_size(cut) - 7);
    const ToolRun truncated =
        run("render --input - --output - --raw " + std::to_string(kThreadClipWidth) + "x" +
            std::to_string(kThreadClipHeight) + " --raw-format rgb24 --profile " +
            shellQuoted(profile()) + " --radius 1 < " + shellQuoted(cut));
    EXPECT_NE(truncated.exitCode, 0);
    EXPECT_NE(truncated.err.find("truncated frame in the raw stream"), std::string::npos)
        << truncated.err;
    EXPECT_NE(
        run("render --input " + shellQuoted(inputPattern()) + " --output - --threads 0").exitCode,
        0);
}

}  // namespace
}  // namespace lumora
