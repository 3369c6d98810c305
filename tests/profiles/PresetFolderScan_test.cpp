#include "profiles/PresetFolderScan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "profiles/WildcardMatch.h"
#include "tests/profiles/ProfileTestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class PresetFolderScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fixtures::tempDir("PresetFolderScanTest") /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void touch(const fs::path& relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }
    std::string path(const std::string& relative) const { return root_.string() + "/" + relative; }

    fs::path root_;
};

TEST_F(PresetFolderScanTest, SubFoldersComeFirstAndOnlyMatchingFilesAreListed) {
    touch("a.lfp");
    touch("b.txt");
    touch("s/c.LFP");
    touch("s/t/d.lfp");
    touch(".hidden/e.lfp");
    fs::create_directories(root_ / "folder.lfp");  // matches, but is no file

    Paths out = {"kept"};
    scanPresetFolder(&out, root_.string(), "*.lfp", true);
    EXPECT_EQ(out, Paths({"kept", path("s/t/d.lfp"), path("s/c.LFP"), path("a.lfp")}));

    out.clear();
    scanPresetFolder(&out, root_.string() + "/", "*.lfp", false);
    EXPECT_EQ(out, Paths({path("a.lfp")}));
}

TEST_F(PresetFolderScanTest, EmptyPatternListsEveryFile) {
    touch("a.lfp");
    touch("noext");
    Paths out;
    scanPresetFolder(&out, root_.string(), "", false);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, Paths({path("a.lfp"), path("noext")}));
}

TEST_F(PresetFolderScanTest, MissingFolderAddsNothingAndLinksAreNotFollowed) {
    Paths out;
    scanPresetFolder(&out, path("missing"), "*.lfp", true);
    EXPECT_TRUE(out.empty());

    touch("s/a.lfp");
    fs::create_directory_symlink(root_, root_ / "s" / "loop");
    scanPresetFolder(&out, root_.string(), "*.lfp", true);
    EXPECT_EQ(out, Paths({path("s/a.lfp")}));
}

TEST_F(PresetFolderScanTest, EmptyFolderMeansTheCurrentDirectory) {
    touch("a.lfp");
    const fs::path previous = fs::current_path();
    fs::current_path(root_);
    Paths out;
    scanPresetFolder(&out, "", "*.lfp", false);
    fs::current_path(previous);
    EXPECT_EQ(out, Paths({"a.lfp"}));
}

TEST(WildcardMatchTest, MatchesLikeTheFolderEnumeration) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a.lfp", "*.lfp", true},
        {"A.LFP", "*.lfp", true},
        {"a.lfpx", "*.lfp", false},
        {"lfp", "*.lfp", false},
        {".lfp", "*.lfp", true},
        {"a.b.lfp", "*.lfp", true},
        {"noext", "*.*", true},
        {"a.lfp", "*.*", true},
        {"preset", "preset.*", true},
        {"preset.lfp", "pre?et.*", true},
        {"prest.lfp", "pre?et.*", false},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abcabd", "*abd", true},
        {"x", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

}  // namespace
}  // namespace lumora
