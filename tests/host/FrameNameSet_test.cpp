// The names a frame pattern makes from its first number on, held against
// the names of another pattern or one name: every answer checked against
// the names themselves, over generated pairs of patterns.

#include "host/FrameNameSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/RgbFrameFiles.h"
#include "tests/support/TestFolder.h"

namespace lumora {
namespace {

// A folder that does not exist: names are compared as written.
const std::string kFolder = "/no-such-folder-of-frames/";
// The numbers the names are checked over; the sets go on to INT32_MAX.
constexpr int32_t kNumbersChecked = 1200;

struct Pattern {
    std::string text;
    int32_t first;
};

std::vector<Pattern> generatedPatterns() {
    std::vector<Pattern> all;
    for (const char* before : {"f_", "f_1", "f_0", "f_ "}) {
        for (const char* conversion : {"%d", "%1d", "%02d", "%03d", "%3d"}) {
            for (const char* after : {".ppm", "0.ppm"}) {
                for (int32_t first : {0, 7, 100}) {
                    all.push_back({kFolder + before + conversion + after, first});
                }
            }
        }
    }
    return all;
}

std::set<std::string> namesOf(const Pattern& pattern) {
    std::set<std::string> names;
    for (int32_t n = pattern.first; n < pattern.first + kNumbersChecked; ++n) {
        names.insert(numberedPath(pattern.text, n));
    }
    return names;
}

// Whether the pattern makes the name from its first number on.
bool makes(const Pattern& pattern, const FrameNameSet& set, const std::string& name) {
    const int64_t n = set.numberOf(name);
    return n >= pattern.first && n <= INT32_MAX && numberedPath(pattern.text, int32_t(n)) == name;
}

// Every pair of generated patterns: a common name the search gives is made
// by both; a common name of small numbers is always found.
TEST(FrameNameSetTest, TwoPatternsShareANameExactlyWhenTheirNamesMeet) {
    const std::vector<Pattern> patterns = generatedPatterns();
    std::vector<std::set<std::string>> names;
    std::vector<FrameNameSet> sets;
    for (const Pattern& p : patterns) {
        names.push_back(namesOf(p));
        sets.push_back(FrameNameSet::frames(p.text, p.first));
    }
    int shared = 0;
    for (size_t a = 0; a < patterns.size(); ++a) {
        for (size_t b = 0; b < patterns.size(); ++b) {
            SCOPED_TRACE(patterns[a].text + " from " + std::to_string(patterns[a].first) + " and " +
                         patterns[b].text + " from " + std::to_string(patterns[b].first));
            const std::optional<std::string> found = sets[a].commonName(sets[b]);
            bool meet = false;
            for (const std::string& name : names[a]) meet = meet || names[b].count(name) > 0;
            if (meet) {
                ASSERT_TRUE(found.has_value());
                ++shared;
            }
            if (found) {
                EXPECT_TRUE(makes(patterns[a], sets[a], *found)) << *found;
                EXPECT_TRUE(makes(patterns[b], sets[b], *found)) << *found;
            }
        }
    }
    EXPECT_GT(shared, 0);
}

// One name against every generated pattern: held exactly when the pattern
// makes it, whatever the number (past kNumbersChecked too).
TEST(FrameNameSetTest, AnyNameIsHeldExactlyWhenThePatternMakesIt) {
    const std::vector<std::string> names = {
        "f_7.ppm", "f_07.ppm",   "f_007.ppm",     "f_  7.ppm",        "f_100.ppm",
        "f_6.ppm", "f_1000.ppm", "f_12.ppm",      "f_2147483647.ppm", "f_2147483648.ppm",
        "f_0.ppm", "f_00.ppm",   "f_  0.ppm",     "f_ 70.ppm",        "f_99999.ppm",
        "f_.ppm",  "f_x.ppm",    "f_1234567.ppm", "f_7.ppn",          "f_0070.ppm"};
    for (const Pattern& pattern : generatedPatterns()) {
        const FrameNameSet set = FrameNameSet::frames(pattern.text, pattern.first);
        for (const std::string& name : names) {
            const std::string path = kFolder + name;
            const FrameNameSet one = FrameNameSet::single(path);
            const bool made = makes(pattern, set, path);
            EXPECT_EQ(set.holds(path), made)
                << pattern.text << " from " << pattern.first << ": " << name;
            EXPECT_EQ(set.commonName(one).has_value(), made);
        }
    }
}

// The numbers a run uses end at a last one: every pair of generated
// patterns, each ending a few numbers past its first or where its numbers
// gain a digit, shares a name exactly when their names up to those last
// numbers meet, and one name is held exactly when a number up to the last
// makes it.
TEST(FrameNameSetTest, NamesEndAtTheLastNumberTheRunUses) {
    std::vector<Pattern> patterns;
    std::vector<int32_t> lasts;
    for (const Pattern& p : generatedPatterns()) {
        for (const int32_t past : {0, 5, 92, 1000}) {
            patterns.push_back(p);
            lasts.push_back(p.first + past);
        }
    }
    std::vector<std::set<std::string>> names;
    std::vector<FrameNameSet> sets;
    for (size_t i = 0; i < patterns.size(); ++i) {
        std::set<std::string> made;
        for (int32_t n = patterns[i].first; n <= lasts[i]; ++n)
            made.insert(numberedPath(patterns[i].text, n));
        names.push_back(made);
        sets.push_back(FrameNameSet::frames(patterns[i].text, patterns[i].first, lasts[i]));
    }
    for (size_t a = 0; a < patterns.size(); ++a) {
        for (size_t b = a; b < patterns.size(); b += 3) {
            SCOPED_TRACE(patterns[a].text + " from " + std::to_string(patterns[a].first) + " to " +
                         std::to_string(lasts[a]) + " and " + patterns[b].text + " from " +
                         std::to_string(patterns[b].first) + " to " + std::to_string(lasts[b]));
            bool meet = false;
            for (const std::string& name : names[a]) meet = meet || names[b].count(name) > 0;
            const std::optional<std::string> found = sets[a].commonName(sets[b]);
            ASSERT_EQ(found.has_value(), meet);
            if (found) {
                EXPECT_EQ(names[a].count(*found), 1u) << *found;
                EXPECT_EQ(names[b].count(*found), 1u) << *found;
            }
        }
    }
    for (size_t i = 0; i < patterns.size(); ++i) {
        for (const int32_t n : {patterns[i].first, lasts[i], lasts[i] + 1, lasts[i] + 100}) {
            const std::string name = numberedPath(patterns[i].text, n);
            EXPECT_EQ(sets[i].holds(name), names[i].count(name) > 0) << name;
        }
    }
}

// Names are compared with their folder's links and dots resolved.
TEST(FrameNameSetTest, ComparesNamesThroughTheirFolders) {
    const std::string folder = testing_support::freshTestFolder("FrameNameSet").string();
    std::filesystem::create_directories(folder + "/real");
    std::filesystem::remove(folder + "/link");
    std::filesystem::create_directory_symlink(folder + "/real", folder + "/link");
    const FrameNameSet frames = FrameNameSet::frames(folder + "/link/./f_%04d.ppm", 3);
    EXPECT_TRUE(frames.commonName(FrameNameSet::single(folder + "/real/f_0042.ppm")));
    EXPECT_TRUE(frames.commonName(FrameNameSet::single(folder + "/real/../link/f_0003.ppm")));
    EXPECT_FALSE(frames.commonName(FrameNameSet::single(folder + "/real/f_0002.ppm")));
    EXPECT_TRUE(frames.commonName(FrameNameSet::frames(folder + "/real/f_%d%%.ppm", 0)) ==
                std::nullopt);
}

// The first frame two patterns share below a count, each name spelled as
// its own pattern makes it: found through the folders' links and dots and
// from the working folder, and only where both numbers lie below the count.
TEST(FrameNameSetTest, TheFirstSharedFrameIsFoundThroughTheFoldersBelowTheCount) {
    const std::string folder = testing_support::freshTestFolder("FrameNameSet").string();
    std::filesystem::create_directories(folder + "/real");
    std::filesystem::remove(folder + "/link");
    std::filesystem::create_directory_symlink(folder + "/real", folder + "/link");
    const std::string real = folder + "/real/", link = folder + "/link/";
    // Numbered folders, each with a folder and a link to itself.
    for (int32_t n = 0; n < 3; ++n) {
        const std::string numbered = real + "g" + std::to_string(n);
        std::filesystem::create_directories(numbered + "/x");
        std::filesystem::remove(numbered + "/here");
        std::filesystem::create_directory_symlink(".", numbered + "/here");
    }
    using Shared = std::optional<std::pair<std::string, std::string>>;
    struct Row {
        std::string a, b;
        int32_t count;
        Shared shared;
    };
    const std::vector<Row> rows = {
        {real + "c_%04d.ppm", link + "c_%04d.ppm", 3,
         std::make_pair(real + "c_0000.ppm", link + "c_0000.ppm")},
        {real + "c_%d.ppm", link + "./c_%02d.ppm", 12,
         std::make_pair(real + "c_10.ppm", link + "./c_10.ppm")},
        {real + "c_1%d.ppm", folder + "/real/../link/c_%d.ppm", 12,
         std::make_pair(real + "c_10.ppm", folder + "/real/../link/c_10.ppm")},
        {"c_%04d.ppm", "./c_%04d.ppm", 2, std::make_pair("c_0000.ppm", "./c_0000.ppm")},
        {"c_%d.ppm", "c_%d.ppm", 1, std::make_pair("c_0.ppm", "c_0.ppm")},
        {real + "c_%04d.ppm", link + "c_%d.ppm", 3, std::nullopt},
        {real + "c_%d.ppm", link + "c_1%d.ppm", 5, std::nullopt},
        {real + "c_%04d.ppm", link + "d_%04d.ppm", 3, std::nullopt},
        // After a number in a folder's name, spelled apart.
        {real + "g%d/c.ppm", real + "g%d//c.ppm", 3,
         std::make_pair(real + "g0/c.ppm", real + "g0//c.ppm")},
        {real + "g%d/./c.ppm", link + "g%d/c.ppm", 3,
         std::make_pair(real + "g0/./c.ppm", link + "g0/c.ppm")},
        {real + "g%d/x/../c.ppm", real + "g%d/c.ppm", 3,
         std::make_pair(real + "g0/x/../c.ppm", real + "g0/c.ppm")},
        {real + "g%d/c.ppm", link + "g%d/here/here/c.ppm", 3,
         std::make_pair(real + "g0/c.ppm", link + "g0/here/here/c.ppm")},
        {real + "g%d/c.ppm", real + "g%d/x/c.ppm", 3, std::nullopt},
        // After a number in the name of a folder not made yet: spelled apart
        // only by empty parts.
        {real + "h%d/c.ppm", real + "h%d//c.ppm", 3,
         std::make_pair(real + "h0/c.ppm", real + "h0//c.ppm")},
        {real + "h%d/x//c.ppm", real + "h%d/x/c.ppm", 3,
         std::make_pair(real + "h0/x//c.ppm", real + "h0/x/c.ppm")},
        {real + "h%d//c.ppm", real + "h%d/x/c.ppm", 3, std::nullopt},
        {real + "g%d/c.ppm", real + "g%d/./c.ppm", 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.a + " and " + row.b + " below " + std::to_string(row.count));
        EXPECT_EQ(firstSharedFrame(row.a, row.b, row.count), row.shared);
    }
}

}  // namespace
}  // namespace lumora
