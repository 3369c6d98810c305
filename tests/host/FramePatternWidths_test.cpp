// Field widths of every size through the real tools: every pattern option
// of both tools takes a width that makes names a file name holds, and
// refuses a wider one, a million, a billion, 2^31-1, 2^31 and a width of
// twenty digits in the writer's own words, at once and in little memory
// (under a limit on its memory and a timeout), writing nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/SanitizedHeap.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// One pattern option of a command. In its words {P} stands for the pattern
// tried, {CLIP} for a clip of two frames, {F} for the run's folder.
struct PatternOption {
    const char* name;
    bool testClip;
    std::string words;
    const char* named;  // how the refusal names the option
    bool reads;         // the pattern names frames read, not written
    // What a run whose names fit prints, when it does not end well; empty
    // when it ends with 0.
    const char* fitting;
};

const char* const kNoDisplay =
    "configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

const PatternOption kOptions[] = {
    {"RenderInput", false,
     "render --input {P} --output {F}/out/f_%04d.ppm --private-data {F}/private.bin", "--input ",
     true, ""},
    {"RenderOutput", false, "render --input {CLIP} --output {P} --private-data {F}/private.bin",
     "--output ", false, ""},
    {"MakeProfileInput", false, "make-profile --input {P} --output {F}/out/p.dnp", "--input ", true,
     ""},
    {"ConfigureInput", false, "configure --input {P} --private-data {F}/private.bin", "--input ",
     true, kNoDisplay},
    {"GenerateClean", true,
     "generate --frames 2 --width 64 --height 48 --clean {P} --noisy {F}/out/g_%04d.ppm", "", false,
     ""},
    {"GenerateNoisy", true,
     "generate --frames 2 --width 64 --height 48 --clean {F}/out/g_%04d.ppm --noisy {P}", "", false,
     ""},
    {"PsnrReference", true, "psnr --reference {P} --test {CLIP}", "", true, ""},
    {"PsnrTest", true, "psnr --reference {CLIP} --test {P}", "", true, ""},
};

// Named in the test's name, not printed as bytes.
void PrintTo(const PatternOption& option, std::ostream* out) {
    *out << option.name;
}

// A width, and how a name of one field that wide in a short folder comes
// out: written, or refused for the file name or for the whole path.
struct Width {
    const char* digits;
    const char* fault;  // after "its names would be "; empty when the names fit
};

const Width kWidths[] = {
    {"255", ""},
    {"256", "longer than a file name can be"},
    {"1000000", "longer than a path can be"},
    {"1000000000", "longer than a path can be"},
    {"2147483647", "longer than a path can be"},
    {"2147483648", "longer than a path can be"},
    {"12345678901234567890", "longer than a path can be"},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void writeClip(const std::string& pattern) {
    for (int32_t n = 0; n < 2; ++n) {
        RgbFrame frame;
        renderCleanFrame(320, 192, n, 255, frame);  // room for a profile
        addSignalDependentNoise(frame, 3, n);
        ASSERT_TRUE(writePnmFile(numberedPath(pattern, n), frame)) << numberedPath(pattern, n);
    }
}

// The files under a folder, by their whole names.
std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FramePatternWidthTest : public ::testing::TestWithParam<PatternOption> {};

TEST_P(FramePatternWidthTest, AWidthIsJudgedFromItsDigitsBeforeANameIsMade) {
    const PatternOption& option = GetParam();
    const fs::path root = freshTestFolder("FramePatternWidths");
    struct Run {
        std::string pattern;
        const Width* width;
        fs::path folder;
    };
    std::vector<Run> runs;
    std::vector<ToolInvocation> invocations;
    for (const Width& width : kWidths) {
        for (const char* padding : {"%0", "%"}) {
            const fs::path folder = root / std::to_string(runs.size());
            for (const char* sub : {"out", "w", "clip", "home"})
                fs::create_directories(folder / sub);
            const std::string pattern =
                (folder / "w").string() + "/" + padding + width.digits + "d";
            const std::string clip = (folder / "clip" / "c_%04d.ppm").string();
            writeClip(clip);
            if (option.reads && *width.fault == '\0') writeClip(pattern);
            ASSERT_TRUE(writeBlockFile((folder / "private.bin").string(), profiledPrivateData()));
            std::string words = replaced(option.words, "{P}", shellQuoted(pattern));
            words = replaced(replaced(words, "{CLIP}", shellQuoted(clip)), "{F}", folder.string());
            ToolInvocation run;
            run.tool = option.testClip ? testClipToolPath() : hostToolPath();
            run.arguments = words;
            run.folder = folder;
            run.home = folder / "home";
            run.environment = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
            // A sanitizer's shadow memory does not fit a limit on memory:
            // there the peak measured stands for it.
            run.launcher = std::string(LUMORA_SANITIZED_HEAP || LUMORA_THREAD_SANITIZER
                                           ? ""
                                           : "ulimit -d 262144; ") +
                           "timeout 20";
            run.measurePeak = true;
            invocations.push_back(run);
            runs.push_back({pattern, &width, folder});
        }
    }
    const std::vector<ToolRun> results = runToolsAtOnce(invocations);
    const std::string tool = option.testClip ? "lumora-testclip" : "lumora-host";
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        const ToolRun& result = results[i];
        SCOPED_TRACE(invocations[i].arguments);
        const std::string fault = run.width->fault;
        if (!fault.empty()) {
            // Far below one name of the widths asked for.
            EXPECT_GT(result.peakKiB, 0);
            EXPECT_LT(result.peakKiB, 256 * 1024);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(hasLine(result.err, tool + ": " + option.named + run.pattern +
                                                ": its names would be " + fault))
                << result.err.substr(0, 400);
            EXPECT_EQ(filesUnder(run.folder / "out"), std::vector<std::string>{});
            EXPECT_EQ(filesUnder(run.folder / "w"), std::vector<std::string>{});
            continue;
        }
        if (*option.fitting != '\0') {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(hasLine(result.err, tool + ": " + option.fitting))
                << result.err.substr(0, 400);
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err.substr(0, 400);
        }
        if (!option.reads) {
            for (int32_t n = 0; n < 2; ++n) EXPECT_TRUE(fs::exists(numberedPath(run.pattern, n)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPatternOption, FramePatternWidthTest, ::testing::ValuesIn(kOptions),
                         [](const ::testing::TestParamInfo<PatternOption>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumora
