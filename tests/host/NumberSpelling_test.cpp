// Numbers in every locale: the tools read their options and print every
// number in one spelling, with a decimal point and no exponent, also where
// the process's locale has a decimal comma (a Qt application sets it from
// the environment, and printf and strtod would follow it there).

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/CommandLineNumbers.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "tests/support/CommaLocale.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::commaLocaleFolder;
using testing_support::kCommaLocale;

// The process in the comma locale for the scope's length.
class CommaLocaleScope {
public:
    explicit CommaLocaleScope(const fs::path& folder) {
        setenv("LOCPATH", folder.c_str(), 1);
        active_ = std::setlocale(LC_ALL, kCommaLocale) != nullptr;
    }
    ~CommaLocaleScope() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

private:
    bool active_ = false;
};

// The two sides in one process under the comma locale: every text the
// options take reads as its number, and every number is written so that
// the options read it back.
TEST(NumberSpellingTest, NumbersAreReadAndWrittenInOneSpellingInACommaLocale) {
    const fs::path locale = commaLocaleFolder();
    if (locale.empty()) GTEST_SKIP() << "no locale with a decimal comma can be built here";
    const CommaLocaleScope scope(locale);
    ASSERT_TRUE(scope.active());
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 2.5);
    ASSERT_STREQ(printed, "2,5");  // what the C library does here

    std::string error;
    const struct {
        const char* text;
        double value;
    } read[] = {{"2.5", 2.5}, {"-2.99999", -2.99999}, {"150", 150.0}, {"0.00001", 1e-5}};
    for (const auto& r : read) {
        const std::optional<double> value = numberIn(r.text, -100, 150, "--threshold", error);
        ASSERT_TRUE(value) << r.text << ": " << error;
        EXPECT_EQ(*value, r.value) << r.text;
    }
    EXPECT_FALSE(numberIn("2,5", -100, 150, "--threshold", error));
    EXPECT_EQ(error, "--threshold wants a number from -100 to 150: 2,5");

    const struct {
        double value;
        int digits;
        const char* text;
    } written[] = {
        {2.5, 10, "2.5"},           {0.00001, 10, "0.00001"},
        {25.00001, 10, "25.00001"}, {-2.99999, 10, "-2.99999"},
        {-100.0, 6, "-100"},        {0.0, 6, "0"},
        {123456.789, 6, "123457"},  {0.000123456789, 3, "0.000123"},
    };
    for (const auto& w : written) {
        EXPECT_EQ(numberText(w.value, w.digits), w.text);
        const std::optional<double> back = numberIn(w.text, -1e9, 1e9, "x", error);
        ASSERT_TRUE(back) << error;
        EXPECT_NEAR(*back, w.value, std::fabs(w.value) * std::pow(10.0, 1 - w.digits)) << w.text;
    }
    EXPECT_EQ(fixedNumberText(9.04, 2), "9.04");
    EXPECT_EQ(fixedNumberText(1306.7349, 2), "1306.73");
    EXPECT_EQ(fixedNumberText(INFINITY, 2), "inf");
}

class NumberSpellingToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("NumberSpelling");
        for (int32_t n = 0; n < 2; ++n) {
            RgbFrame clean;
            renderCleanFrame(256, 192, n, 255, clean);
            ASSERT_TRUE(writePnmFile(numberedPath(cleanPattern(), n), clean));
            addSignalDependentNoise(clean, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(clip(), n), clean));
        }
        ASSERT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
    }

    std::string clip() const { return (folder_ / "in_%04d.ppm").string(); }
    std::string cleanPattern() const { return (folder_ / "clean_%04d.ppm").string(); }
    fs::path block() const { return folder_ / "private.bin"; }

    // The tool in the comma locale, or in C.
    ToolRun run(const fs::path& tool, const std::string& arguments, bool comma,
                const std::string& environment = "") {
        const std::string locale =
            comma ? "LOCPATH=" + shellQuoted(locale_) + " LC_ALL=" + kCommaLocale
                  : std::string("LC_ALL=C");
        return runTool(tool, arguments, folder_, folder_ / "home", locale + " " + environment);
    }

    // "Temporal Threshold: X" of a configure run that answers its window.
    std::string configuredThreshold(const std::string& options, const char* action) {
        const ToolRun result = run(hostToolPath(),
                                   "configure --input " + shellQuoted(clip()) + " --private-data " +
                                       shellQuoted(block()) + options,
                                   true,
                                   std::string("QT_QPA_PLATFORM=offscreen "
                                               "LUMORA_HOST_WINDOW_ACTION=") +
                                       action);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::smatch match;
        if (!std::regex_search(result.out, match, std::regex("Temporal Threshold: (.*)\n")))
            return "none in: " + result.out;
        return match[1];
    }

    fs::path folder_;
    fs::path locale_ = commaLocaleFolder();
};

// Every number each command prints, in a comma locale: the threshold that
// configure prints (after its window's Qt application set the locale) is
// taken back by --threshold and printed again as it was; the rates and the
// PSNR have a decimal point; what does not depend on time is printed byte
// for byte as in the C locale; a number with a comma is refused as in C.
TEST_F(NumberSpellingToolsTest, EveryNumberTheToolsPrintReadsBackInACommaLocale) {
    if (locale_.empty()) GTEST_SKIP() << "no locale with a decimal comma can be built here";
    // Apply nudges the threshold: from 0 to a number under 0.0001.
    for (const std::string given : {"", " --threshold 2.5"}) {
        SCOPED_TRACE("configure" + given);
        const std::string applied = configuredThreshold(given, "apply");
        std::string error;
        ASSERT_TRUE(numberIn(applied, -100, 150, "--threshold", error)) << error;
        EXPECT_EQ(configuredThreshold(" --threshold " + applied, "cancel"), applied);
    }

    const std::regex twoDecimals("-?[0-9]+\\.[0-9][0-9]");
    const ToolRun render = run(hostToolPath(),
                               "render --input " + shellQuoted(clip()) + " --output " +
                                   shellQuoted(folder_ / "out_%d.ppm") + " --private-data " +
                                   shellQuoted(block()) + " --threshold 2.5",
                               true);
    EXPECT_EQ(render.exitCode, 0) << render.err;
    std::smatch rate;
    ASSERT_TRUE(std::regex_search(render.out, rate, std::regex(" at (\\S+) frames per second")))
        << render.out;
    EXPECT_TRUE(std::regex_match(std::string(rate[1]), twoDecimals)) << render.out;

    const ToolRun psnr = run(
        testClipToolPath(),
        "psnr --reference " + shellQuoted(cleanPattern()) + " --test " + shellQuoted(clip()), true);
    EXPECT_EQ(psnr.exitCode, 0) << psnr.err;
    EXPECT_TRUE(std::regex_match(psnr.out, std::regex("-?[0-9]+\\.[0-9][0-9]\n"))) << psnr.out;

    const ToolRun benchmark = run(hostToolPath(), "benchmark --size 64x48 --threads 1", true);
    EXPECT_EQ(benchmark.exitCode, 0) << benchmark.err;
    EXPECT_TRUE(std::regex_search(benchmark.out, std::regex("\nResult: [0-9.e+]+ frames/sec\n")))
        << benchmark.out;

    // Timeless output: the same in both locales.
    const std::vector<std::string> timeless = {
        "registration",
        "make-profile --input " + shellQuoted(clip()) + " --output " +
            shellQuoted(folder_ / "p.dnp"),
        "render --input " + shellQuoted(clip()) + " --output " +
            shellQuoted(folder_ / "out_%d.ppm") + " --threshold 2,5",
        "benchmark --size 64x48 --radius 0.5",
    };
    for (const std::string& arguments : timeless) {
        SCOPED_TRACE(arguments);
        const ToolRun inC = run(hostToolPath(), arguments, false);
        fs::remove(folder_ / "p.dnp");
        const ToolRun inComma = run(hostToolPath(), arguments, true);
        fs::remove(folder_ / "p.dnp");
        EXPECT_EQ(inComma.exitCode, inC.exitCode);
        EXPECT_EQ(inComma.out, inC.out);
        EXPECT_EQ(inComma.err, inC.err);
    }
}

}  // namespace
}  // namespace lumora
