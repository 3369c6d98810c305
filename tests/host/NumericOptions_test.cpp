// Every numeric option of `lumora-host` and `lumora-testclip`, through the
// real tools: one spelling for all (decimal, no blanks, no hexadecimal or
// exponent), each range's ends taken and the numbers just past them
// refused, an empty value refused. Options that would be silently ignored
// beside others are refused too.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "HostToolRun.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// An option and its range; `prefix` and `suffix` make the option's value
// from the number tried (the two sides of --raw WxH).
struct NumericOption {
    std::string command;
    std::string option;
    std::string what;  // as the message names it
    long long lowest;
    long long highest;
    bool whole = true;
    std::string prefix = {};
    std::string suffix = {};
    bool testClip = false;  // an option of lumora-testclip
    // A number inside the range that is refused: only the two ends are taken.
    std::string between = {};
};

const std::vector<NumericOption>& numericOptions() {
    static const std::vector<NumericOption> options = {
        {"render", "--first", "--first", 0, 1000000000},
        {"configure", "--frame", "--frame", 0, 1000000000},
        {"render", "--radius", "--radius", 0, 5},
        {"render", "--threads", "--threads", 1, 32},
        {"render", "--gpu", "--gpu", 0, 15},
        {"render", "--raw", "--raw width", 1, 65535, true, "", "x1"},
        {"render", "--raw", "--raw height", 1, 65535, true, "1x", ""},
        {"render", "--threshold", "--threshold", -100, 150, false},
        {"benchmark", "--radius", "--radius", 0, 5},
        {"benchmark", "--threads", "--threads", 1, 32},
        {"benchmark", "--gpu", "--gpu", 0, 15},
        {"benchmark", "--size", "--size width", 40, 16384, true, "", "x40"},
        {"benchmark", "--size", "--size height", 40, 16384, true, "40x", ""},
        {"generate", "--width", "--width", 1, 100000, true, "", "", true},
        {"generate", "--height", "--height", 1, 100000, true, "", "", true},
        {"generate", "--frames", "--frames", 0, 100000, true, "", "", true},
        {"generate", "--seed", "--seed", 0, 100000, true, "", "", true},
        {"generate", "--depth", "--depth", 8, 16, true, "", "", true, "12"},
    };
    return options;
}

class NumericOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = freshTestFolder("NumericOptions"); }

    // Runs the command with the option's value and, after it, an unknown
    // option: a value taken lets the tool go on to refuse that one.
    ToolRun run(const NumericOption& option, const std::string& value) {
        return runTool(option.testClip ? testClipToolPath() : hostToolPath(),
                       option.command + " " + option.option + " '" + option.prefix + value +
                           option.suffix + "' --no-such-option x",
                       folder_, folder_ / "home");
    }

    fs::path folder_;
};

TEST_F(NumericOptionsTest, EveryOptionTakesItsRangeInOneSpelling) {
    for (const NumericOption& option : numericOptions()) {
        const std::string lowest = std::to_string(option.lowest);
        const std::string highest = std::to_string(option.highest);
        std::vector<std::string> taken = {lowest, highest, "0" + highest};
        std::vector<std::string> refused = {std::to_string(option.lowest - 1),
                                            std::to_string(option.highest + 1),
                                            "",
                                            " " + highest,
                                            highest + " ",
                                            "+" + highest,
                                            highest + "e0",
                                            "-",
                                            "99999999999999999999999"};
        // Numbers that a 32-bit reading would wrap onto the range's ends.
        constexpr long long kWrap = 1LL << 32;
        refused.push_back(std::to_string(option.highest + kWrap));
        refused.push_back(std::to_string(option.lowest - kWrap));
        // In WIDTHxHEIGHT the x of "0x10" ends the width.
        const bool sizePair = !option.prefix.empty() || !option.suffix.empty();
        if (!sizePair) refused.push_back("0x" + highest);
        if (option.whole) {
            refused.push_back(highest + ".0");
        } else {
            taken.push_back(std::to_string(option.highest - 1) + ".5");
            taken.push_back(lowest + ".0");
            refused.push_back(highest + ".01");
            refused.push_back("1.2.3");
            refused.push_back("nan");
            refused.push_back("inf");
        }
        const std::string message = option.what + " wants a " +
                                    (option.whole ? "whole number" : "number") + " from " + lowest +
                                    " to " + highest + ": ";
        for (const std::string& value : taken) {
            SCOPED_TRACE(option.command + " " + option.what + " '" + value + "'");
            const ToolRun result = run(option, value);
            EXPECT_NE(result.err.find("unknown option --no-such-option"), std::string::npos)
                << result.err;
        }
        for (const std::string& value : refused) {
            SCOPED_TRACE(option.command + " " + option.what + " '" + value + "'");
            const ToolRun result = run(option, value);
            EXPECT_NE(result.exitCode, 0);
            EXPECT_NE(result.err.find(message + value + "\n"), std::string::npos) << result.err;
        }
        if (!option.between.empty()) {
            SCOPED_TRACE(option.command + " " + option.what + " '" + option.between + "'");
            const ToolRun result = run(option, option.between);
            EXPECT_NE(result.exitCode, 0);
            EXPECT_NE(result.err.find(option.what + " is " + lowest + " or " + highest + ": " +
                                      option.between + "\n"),
                      std::string::npos)
                << result.err;
        }
    }
}

// Options that take one word of a set: every word is taken as spelled, and
// every near miss (another option's word, another case, a blank, a word cut
// short or run on) is refused with the whole refusal.
TEST_F(NumericOptionsTest, EveryWordOptionTakesExactlyItsWords) {
    struct WordOption {
        std::string option;
        std::vector<std::string> words;
        std::string refusal;
    };
    const std::vector<WordOption> options = {
        {"--raw-format", {"rgb24", "rgb48le"}, "raw formats: rgb24, rgb48le"},
        {"--host-format", {"8", "2.14"}, "--host-format is 8 or 2.14"},
    };
    for (const WordOption& option : options) {
        std::vector<std::string> refused = {"", "-"};
        for (const WordOption& other : options) {
            if (&other == &option) continue;
            refused.insert(refused.end(), other.words.begin(), other.words.end());
        }
        for (const std::string& word : option.words) {
            std::string upper = word;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            if (upper != word) refused.push_back(upper);
            refused.push_back(" " + word);
            refused.push_back(word + " ");
            refused.push_back(word.substr(0, word.size() - 1));
            refused.push_back(word + "0");
        }
        for (const std::string& word : option.words) {
            SCOPED_TRACE(option.option + " '" + word + "'");
            const ToolRun result =
                runHostTool("render " + option.option + " '" + word + "' --no-such-option x",
                            folder_, folder_ / "home");
            EXPECT_EQ(result.err.rfind("lumora-host: unknown option --no-such-option\n", 0), 0u)
                << result.err;
        }
        for (const std::string& word : refused) {
            SCOPED_TRACE(option.option + " '" + word + "'");
            const ToolRun result =
                runHostTool("render " + option.option + " '" + word + "' --no-such-option x",
                            folder_, folder_ / "home");
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "lumora-host: " + option.refusal + "\n");
        }
    }
}

// A stored block holds its own profile and settings, and a preset tunes
// the settings of a profile: every pairing in which one of them would be
// silently ignored is refused, in every command that takes them.
TEST_F(NumericOptionsTest, OptionsThatWouldBeIgnoredAreRefused) {
    const std::string withBlock =
        "--private-data holds the profile and settings: it cannot be given with --profile or "
        "--preset";
    const std::string presetAlone =
        "--preset tunes the settings of a --profile: it cannot be given without --profile";
    const std::pair<const char*, std::string> pairings[] = {
        {"--private-data b.bin --profile p", withBlock},
        {"--private-data b.bin --preset p", withBlock},
        {"--private-data b.bin --profile p --preset q", withBlock},
        {"--preset q", presetAlone},
        {"--profile p --preset q", ""},
    };
    for (const char* command : {"render", "configure"}) {
        for (const auto& [options, refusal] : pairings) {
            SCOPED_TRACE(std::string(command) + " " + options);
            const ToolRun result =
                runHostTool(std::string(command) + " " + options, folder_, folder_ / "home");
            EXPECT_EQ(result.exitCode, 1);
            for (const std::string& message : {withBlock, presetAlone}) {
                const bool said =
                    result.err.find("lumora-host: " + message + "\n") != std::string::npos;
                EXPECT_EQ(said, message == refusal) << result.err;
            }
        }
    }
}

}  // namespace
}  // namespace lumora
