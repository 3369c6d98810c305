// Names made whole: two names of one file come out as one text, and two
// names of different files as two, whichever way leads between them: "..",
// a folder link with an absolute or a relative text (a text longer than a
// first read takes too), and, where the working folder has no name, up out
// of it and back down. Each table row is a pair of names and whether they
// are one file, given whole, relative to a working folder with a name, and
// relative to one without.

#include "host/WholeName.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/OtherUser.h"
#include "support/TestFolder.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// 22 levels of 200-byte names: deeper than the system names a working
// folder (a page) without reading the folders above it.
constexpr int kLevels = 22;

struct NamePair {
    std::string first;
    std::string second;
    bool oneFile;
};

// Every "{key}" in `text` replaced by its value.
std::string filledIn(std::string text,
                     const std::vector<std::pair<std::string, std::string>>& keys) {
    for (const auto& [key, value] : keys) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), value);
            at += value.size();
        }
    }
    return text;
}

// The working folder of a test, put back at its end.
class WorkingFolderKept {
public:
    WorkingFolderKept() : folder_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~WorkingFolderKept() {
        if (folder_ >= 0 && ::fchdir(folder_) == 0) ::close(folder_);
    }

private:
    int folder_;
};

// Tests run as root, whom no folder is closed to: the other user's rights
// for as long as this lives.
class OtherUsersRights {
public:
    OtherUsersRights() : switched_(::geteuid() == 0) {
        if (switched_) switched_ = ::seteuid(testing_support::kOtherUser) == 0;
    }
    ~OtherUsersRights() {
        if (switched_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }

private:
    bool switched_;
};

class WholeNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A deep tree left behind is more than std::filesystem removes.
        removeTree(testing_support::testTempRoot() / "WholeName" /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        root_ = testing_support::freshTestFolder("WholeName");
        fs::create_directories(root_ / "a" / "x");
        fs::create_directories(root_ / "b");
        fs::create_directory_symlink(root_ / "b", root_ / "a" / "abs");
        fs::create_directory_symlink("../b", root_ / "a" / "rel");
        // More than the 256 bytes a link's text is first read into.
        std::string longText;
        while (longText.size() < 300) longText += "./";
        fs::create_directory_symlink(longText + "../b", root_ / "a" / "long");
    }

    void TearDown() override { removeTree(root_); }

    static void removeTree(const fs::path& folder) {
        ::chmod((folder / "top").c_str(), 0755);
        ASSERT_EQ(std::system(("rm -rf '" + folder.string() + "'").c_str()), 0);
    }

    // Each pair's whole names, both one text exactly when they are one file.
    void checkPairs(const std::vector<NamePair>& pairs,
                    const std::vector<std::pair<std::string, std::string>>& keys) const {
        for (const NamePair& pair : pairs) {
            const std::string first = filledIn(pair.first, keys);
            const std::string second = filledIn(pair.second, keys);
            SCOPED_TRACE(first + " and " + second);
            const WholeName one = wholeName(first);
            const WholeName other = wholeName(second);
            EXPECT_EQ(one.fault, "");
            EXPECT_EQ(other.fault, "");
            EXPECT_EQ(one.name == other.name, pair.oneFile) << one.name << "\n" << other.name;
        }
    }

    fs::path root_;
};

TEST_F(WholeNameTest, NamesGivenWholeAreOneExactlyWhenTheyNameOneFile) {
    const std::vector<NamePair> pairs = {
        {"{root}/b/out", "{root}/a/abs/out", true},
        {"{root}/b/out", "{root}/a/rel/out", true},
        {"{root}/b/out", "{root}/a/long/out", true},
        {"{root}/b/out", "{root}/a/../b/out", true},
        {"{root}/b/out", "{root}/a/x/../../b/out", true},
        {"{root}/out", "{root}/a/abs/../out", true},
        {"{root}/a/out", "{root}/a/rel/../a/out", true},
        // ".." at the root is the root.
        {"{root}/b/out", "/..{root}/b/out", true},
        {"{root}/b/out", "/../../.{root}/a/../b/out", true},
        {"{root}/a/out", "{root}/b/out", false},
        {"{root}/a/out", "{root}/a/abs/out", false},
        {"{root}/a/x/out", "{root}/a/long/x/out", false},
    };
    checkPairs(pairs, {{"{root}", root_.string()}});
}

TEST_F(WholeNameTest, RelativeNamesAreOneExactlyWhenTheyNameOneFile) {
    const std::vector<NamePair> pairs = {
        {"out", "./out", true},         {"out", "../a/out", true},
        {"out", "x/../out", true},      {"out", "{root}/a/out", true},
        {"../b/out", "abs/out", true},  {"../b/out", "long/out", true},
        {"../out", "abs/../out", true}, {"out", "{up}{root}/a/out", true},
        {"out", "../b/out", false},     {"out", "rel/out", false},
    };
    WorkingFolderKept kept;
    ASSERT_EQ(::chdir((root_ / "a").c_str()), 0);
    // Up past the root, and down again from there.
    std::string up = "..";
    for (const char c : root_.string()) up += c == '/' ? "/../.." : "";
    checkPairs(pairs, {{"{root}", root_.string()}, {"{up}", up}});
}

// A folder above the working folder that the user may pass but not read,
// and more levels than the system names without reading: the working
// folder has no name, and its names begin with "./".
TEST_F(WholeNameTest, RelativeNamesWhereTheWorkingFolderHasNoNameAreOneExactlyWhenOneFile) {
    std::vector<std::string> levels;
    fs::path deep = root_ / "top";
    fs::create_directories(deep);
    WorkingFolderKept kept;
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    for (int level = 0; level < kLevels; ++level) {
        levels.push_back(std::string(199, char('a' + level % 26)) + std::to_string(level % 10));
        ASSERT_EQ(::mkdir(levels.back().c_str(), 0755), 0);
        ASSERT_EQ(::chdir(levels.back().c_str()), 0);
    }
    ASSERT_EQ(::mkdir("../other", 0755), 0);
    ASSERT_EQ(::symlink(("../" + levels.back()).c_str(), "up"), 0);
    ASSERT_EQ(::chmod((root_ / "top").c_str(), 0111), 0);
    const std::vector<NamePair> pairs = {
        {"out", "./out", true},
        {"out", "../{last}/out", true},
        {"out", "../../{before}/{last}/out", true},
        {"out", "up/out", true},
        {"up/out", "../{last}/up/out", true},
        {"../out", "../{last}/../out", true},
        {"out", "../other/out", false},
        {"out", "../{last}/other/out", false},
    };
    OtherUsersRights otherUser;
    ASSERT_EQ(wholeName("out").name.rfind("./", 0), 0u) << "the working folder has a name";
    checkPairs(pairs, {{"{last}", levels.back()}, {"{before}", levels[kLevels - 2]}});
}

}  // namespace
}  // namespace lumora
