// The files of a frame pattern that exist, found by listing: every name the
// pattern makes is found, of any width and up to the largest number, with
// the number in a file's name or in a folder's; no other name is taken for
// one; a gap anywhere in the numbering is named; and what stands at a
// frame's name and is no regular file is refused as the readers refuse it.

#include "host/FrameFileListing.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/FrameNameSet.h"
#include "host/RgbFrameFiles.h"
#include "host/WholeName.h"
#include "host/tools/RenderFrameInput.h"
#include "support/OtherUser.h"
#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

fs::path testDir() {
    const fs::path dir = testing_support::testTempRoot() / "FrameFileListingTest";
    fs::create_directories(dir);
    return dir;
}

void writeFile(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "P6\n1 1\n255\nabc";
}

TEST(FrameFileListingTest, CountsANumberedSequenceAndNamesItsFirstGap) {
    struct Case {
        const char* pattern;
        std::vector<const char*> files;
        int32_t first;
        int32_t count;  // -1: refused
        const char* missing;
    };
    const Case cases[] = {
        {"f_%04d.ppm", {"f_0000.ppm", "f_0001.ppm", "f_0002.ppm"}, 0, 3, ""},
        {"f_%04d.ppm", {"f_0000.ppm", "f_0001.ppm", "f_0003.ppm"}, 0, -1, "f_0002.ppm"},
        {"f_%04d.ppm", {"f_0001.ppm", "f_0002.ppm"}, 0, -1, "f_0000.ppm"},
        {"f_%04d.ppm", {}, 0, -1, "f_0000.ppm (no file of the sequence found)"},
        {"f_%04d.ppm", {"f_0005.ppm", "f_0006.ppm", "f_0009.ppm"}, 5, -1, "f_0007.ppm"},
        {"f_%04d.ppm", {"f_0000.ppm", "f_0001.ppm", "f_3.ppm", "f_0003.txt"}, 0, 2, ""},
        {"f_%d.ppm", {"f_0.ppm", "f_1.ppm", "f_10.ppm"}, 0, -1, "f_2.ppm"},
        {"100%%_%d.ppm", {"100%_0.ppm", "100%_2.ppm"}, 0, -1, "100%_1.ppm"},
        {"50%% off/f_%d.ppm", {"50% off/f_0.ppm", "50% off/f_2.ppm"}, 0, -1, "50% off/f_1.ppm"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path dir = testDir() / "sequence";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const std::string file : c.files) {
            if (file.back() == '/') {
                fs::create_directories(dir / file);
            } else {
                writeFile((dir / file).string());
            }
        }
        // Spelled with its folder, and from the working folder as a user
        // in that folder would.
        for (const fs::path& prefix : {dir, fs::path()}) {
            const fs::path previous = fs::current_path();
            if (prefix.empty()) fs::current_path(dir);
            std::string error;
            const int32_t count = numberedFrameCount((prefix / c.pattern).string(), c.first, error);
            fs::current_path(previous);
            EXPECT_EQ(count, c.count) << prefix << c.pattern << " " << error;
            if (c.count < 0) {
                EXPECT_EQ(error, "missing frame file " + (prefix / c.missing).string());
            }
        }
    }
}

// Whatever stands at a frame's name that is not a regular file (a folder, a
// FIFO no one writes, a socket, a device, a link that leads nowhere), first
// in the clip or within it: the clip's listing refuses it with the very
// message of every reader of frame files, naming its kind, and nothing
// waits on it.
TEST(FrameFileListingTest, TheListingAndEveryReaderRefuseAFrameThatIsNotARegularFileAlike) {
    const fs::path dir = testDir() / "kinds";
    // A socket's name must fit sockaddr_un: a short one, reached by a link.
    const fs::path socketPath = testing_support::socketPath("listing-" + std::to_string(getpid()));
    fs::remove(socketPath);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Kind {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string reason;
    };
    const Kind kinds[] = {
        {"folder", [](const std::string& path) { fs::create_directory(path); }, "it is a folder"},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"socket", [&](const std::string& path) { fs::create_symlink(socketPath, path); },
         "it is a socket, not a regular file"},
        {"device", [](const std::string& path) { fs::create_symlink("/dev/null", path); },
         "it is a character device, not a regular file"},
        {"dangling link", [](const std::string& path) { fs::create_symlink("nowhere", path); },
         "it is a link to nowhere, which does not exist"},
    };
    using Reader = std::function<std::string(const std::string& pattern, int32_t n)>;
    const std::pair<const char*, Reader> readers[] = {
        {"the clip's listing",
         [](const std::string& pattern, int32_t) {
             std::string error;
             EXPECT_EQ(numberedFrameCount(pattern, 0, error), -1);
             return error;
         }},
        {"a whole frame file",
         [](const std::string& pattern, int32_t n) {
             RgbFrame frame;
             std::string error;
             EXPECT_FALSE(readPnmFile(numberedPath(pattern, n), frame, error));
             return error;
         }},
        {"a frame file row by row",
         [](const std::string& pattern, int32_t n) {
             PnmRowReader file;
             std::string error;
             EXPECT_FALSE(file.open(numberedPath(pattern, n), error));
             return error;
         }},
        {"a clip's frame",
         [](const std::string& pattern, int32_t n) {
             Options options;
             options.input = pattern;
             FrameInput input(options);
             std::string error;
             EXPECT_EQ(input.tryLoad(n, error), nullptr);
             return error;
         }},
    };
    for (const Kind& kind : kinds) {
        for (int32_t at : {0, 2}) {
            fs::remove_all(dir);
            const std::string pattern = (dir / "f_%04d.ppm").string();
            for (int32_t n = 0; n < 4; ++n) {
                if (n != at) writeFile(numberedPath(pattern, n));
            }
            kind.make(numberedPath(pattern, at));
            for (const auto& [reader, read] : readers) {
                SCOPED_TRACE(std::string(kind.name) + " at frame " + std::to_string(at) + ", " +
                             reader);
                EXPECT_EQ(read(pattern, at),
                          "cannot open " + numberedPath(pattern, at) + ": " + kind.reason);
                EXPECT_EQ(frameFileFault(numberedPath(pattern, at)),
                          "cannot open " + numberedPath(pattern, at) + ": " + kind.reason);
            }
        }
    }
    close(listener);
    fs::remove(socketPath);
}

// How a conversion spells its number.
enum class Spelling { ZeroPadded, SpacePadded, Plain };
// Where the number lies.
enum class Place { FileName, FolderName };

std::string conversion(Spelling spelling, int width) {
    switch (spelling) {
        case Spelling::ZeroPadded:
            return "%0" + std::to_string(width) + "d";
        case Spelling::SpacePadded:
            return "%" + std::to_string(width) + "d";
        case Spelling::Plain:
            return "%d";
    }
    return {};
}

std::string patternOf(const fs::path& dir, Place place, const std::string& conversion) {
    return (dir / (place == Place::FileName ? "f_" + conversion + ".ppm"
                                            : "shot" + conversion + "/frame.ppm"))
        .string();
}

// The first numbers tried at a width: where the numbers grow into that
// width, and the largest ones.
std::vector<int32_t> firstsAt(int width) {
    int64_t power = 1;
    for (int i = 1; i < width; ++i) power *= 10;
    return {int32_t(std::max<int64_t>(0, power - 2)), INT32_MAX - 4};
}

// Every spelling x every width of 1 to 10 digits x the number in a file's
// or a folder's name x numbers that grow a digit and the largest: five
// frames with the fourth missing, among names of the other spellings, of
// the number before the first and of one past the largest.
TEST(FrameFileListingTest, FindsEveryNameThePatternMakesAtAnyWidthAndNamesTheGap) {
    for (Spelling spelling : {Spelling::ZeroPadded, Spelling::SpacePadded, Spelling::Plain}) {
        for (int width = 1; width <= 10; ++width) {
            for (Place place : {Place::FileName, Place::FolderName}) {
                for (int32_t first : firstsAt(width)) {
                    const fs::path dir = testDir() / "widths";
                    fs::remove_all(dir);
                    const std::string pattern = patternOf(dir, place, conversion(spelling, width));
                    SCOPED_TRACE(pattern + " from " + std::to_string(first));
                    const FrameNameSet set = FrameNameSet::frames(pattern, first);
                    std::vector<std::string> others;
                    for (Spelling other :
                         {Spelling::ZeroPadded, Spelling::SpacePadded, Spelling::Plain}) {
                        others.push_back(patternOf(dir, place, conversion(other, width)));
                    }
                    const std::string pastLargest =
                        patternOf(dir, place, std::to_string(int64_t(INT32_MAX) + 1));
                    std::vector<std::string> decoys = {pastLargest};
                    if (first > 0) decoys.push_back(numberedPath(pattern, first - 1));
                    std::vector<int32_t> made;
                    for (int64_t n = first; n < int64_t(first) + 5; ++n) {
                        for (const std::string& other : others) {
                            decoys.push_back(numberedPath(other, int32_t(n)));
                        }
                        if (n - first != 3) made.push_back(int32_t(n));
                    }
                    for (const std::string& decoy : decoys) {
                        if (!set.holds(wholeName(decoy).name)) writeFile(decoy);
                    }
                    for (int32_t n : made) writeFile(numberedPath(pattern, n));
                    // A folder of the missing number that holds no frame.
                    if (place == Place::FolderName) {
                        fs::create_directories(
                            fs::path(numberedPath(pattern, first + 3)).parent_path());
                    }
                    const std::vector<int32_t> found = existingFrameNumbers(pattern, first);
                    EXPECT_EQ(found, made);
                    for (int32_t n : found) {
                        EXPECT_TRUE(set.holds(wholeName(numberedPath(pattern, n)).name)) << n;
                    }
                    std::string error;
                    EXPECT_EQ(numberedFrameCount(pattern, first, error), -1);
                    EXPECT_EQ(error, "missing frame file " + numberedPath(pattern, first + 3));
                    writeFile(numberedPath(pattern, first + 3));
                    EXPECT_EQ(numberedFrameCount(pattern, first, error), 5) << error;
                }
            }
        }
    }
}

// A folder the user may search but not list: the frames are the names from
// the first up to the first missing one, the number in a file's name or in
// a folder's. Run as another user, for whom the folder is closed to
// listing.
TEST(FrameFileListingTest, AFolderThatCannotBeListedGivesTheNamesUpToTheFirstMissing) {
    const fs::path dir = testDir() / "unlisted";
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!testing_support::otherUserCanReach(dir.string())) {
        GTEST_SKIP() << testing_support::otherUserCannotReach(dir.string());
    }
    for (const char* place : {"f_%03d.ppm", "s%d/f.ppm"}) {
        SCOPED_TRACE(place);
        const std::string pattern = (dir / place).string();
        for (int32_t n : {1, 2, 4}) writeFile(numberedPath(pattern, n));
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0711));
        }
        fs::permissions(dir, fs::perms(0711));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const uid_t other = testing_support::kOtherUser;
            const bool dropped = setgroups(0, nullptr) == 0 &&
                                 setresgid(other, other, other) == 0 &&
                                 setresuid(other, other, other) == 0;
            std::string error;
            const bool walked = existingFrameNumbers(pattern, 1) == std::vector<int32_t>{1, 2} &&
                                numberedFrameCount(pattern, 1, error) == 2;
            _exit(dropped && walked ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        fs::permissions(dir, fs::perms::all);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

}  // namespace
}  // namespace lumora
