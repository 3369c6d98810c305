// The descriptor a name reaches: every spelling of a descriptor of this
// process (its own folders of /proc and those of its threads, /dev/fd, the
// standard streams' names, links to them, relative links, dots), for the
// standard descriptors and for ones the test opens, is found with its
// number; a name that goes on past a folder's descriptor is found as one
// that does not end there; and no name that reaches no descriptor of this
// process (another process's, the folder of descriptors itself, a file, a
// link that leads nowhere, a loop) is taken for one.

#include "engine/foundation/GivenDescriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFolder.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A thread that stays until the test has looked at its folder of /proc.
class WaitingThread {
public:
    WaitingThread()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              id_ = pid_t(::syscall(SYS_gettid));
              changed_.notify_all();
              changed_.wait(lock, [this] { return done_; });
          }) {}
    ~WaitingThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    pid_t id() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return id_ != 0; });
        return id_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t id_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// Every spelling of descriptor `n` of this process: its numbered entry in
// each folder that lists the process's descriptors.
std::vector<std::string> spellings(int n, pid_t thread) {
    const std::string number = std::to_string(n);
    const std::string process = std::to_string(::getpid());
    const std::string other = std::to_string(thread);
    return {"/dev/fd/" + number,
            "/proc/self/fd/" + number,
            "/proc/" + process + "/fd/" + number,
            "/proc/thread-self/fd/" + number,
            "/proc/" + process + "/task/" + process + "/fd/" + number,
            "/proc/" + process + "/task/" + other + "/fd/" + number,
            "/proc/" + other + "/fd/" + number,
            "/dev/fd/../fd/" + number,
            "/dev//fd/./" + number,
            "/proc/self/fd/" + number + "/."};
}

TEST(GivenDescriptorsTest, EverySpellingOfADescriptorReachesItAndNoOtherNameDoes) {
    const fs::path root = testing_support::freshTestFolder("GivenDescriptors");
    std::ofstream(root / "file") << "x";
    fs::create_directories(root / "folder" / "inner");
    const int file = ::open((root / "file").c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open((root / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(folder, 0);
    WaitingThread thread;
    // Every descriptor x every spelling x directly, through a link, a link
    // to that link, and a relative link from a folder below.
    int links = 0;
    for (int n : {0, 1, 2, file, folder}) {
        for (const std::string& name : spellings(n, thread.id())) {
            const fs::path link = root / ("l" + std::to_string(links++));
            const fs::path twice = root / ("l" + std::to_string(links++));
            fs::create_symlink(name, link);
            fs::create_symlink(link.filename(), twice);
            const fs::path relative = root / "folder" / "inner" / ("r" + std::to_string(links++));
            fs::create_symlink("../../" + twice.filename().string(), relative);
            for (const std::string& reaching :
                 {name, link.string(), twice.string(), relative.string()}) {
                SCOPED_TRACE(reaching);
                const auto reached = descriptorReached(reaching);
                ASSERT_TRUE(reached.has_value());
                EXPECT_EQ(reached->number, n);
                EXPECT_TRUE(reached->whole);
            }
        }
    }
    const std::pair<const char*, int> streams[] = {
        {"/dev/stdin", 0}, {"/dev/stdout", 1}, {"/dev/stderr", 2}};
    for (const auto& [name, n] : streams) {
        const auto reached = descriptorReached(name);
        ASSERT_TRUE(reached.has_value()) << name;
        EXPECT_EQ(reached->number, n) << name;
    }
    // A name that goes on into the folder open at a descriptor.
    for (const std::string& past : {"/dev/fd/" + std::to_string(folder) + "/inner",
                                    "/proc/self/fd/" + std::to_string(folder) + "/../file",
                                    "/dev/fd/" + std::to_string(folder) + "/missing.ppm"}) {
        const auto reached = descriptorReached(past);
        ASSERT_TRUE(reached.has_value()) << past;
        EXPECT_EQ(reached->number, folder) << past;
        EXPECT_FALSE(reached->whole) << past;
    }
    fs::create_symlink("/proc/self/fd", root / "descriptors");
    fs::create_symlink("loop", root / "loop");
    fs::create_symlink(root / "missing", root / "nowhere");
    for (const std::string& none :
         {std::string("/proc/1/fd/0"), std::string("/proc/self/fd"), std::string("/dev/fd"),
          (root / "descriptors").string(), std::string("/proc/self/fdinfo/0"),
          std::string("/dev/null"), (root / "file").string(), (root / "loop").string(),
          (root / "nowhere").string(), std::string("/missing/fd/1"), std::string("fd/1"),
          std::string("/proc/self/fd/x1"), std::string("/proc/self/fd/-1")}) {
        EXPECT_FALSE(descriptorReached(none).has_value()) << none;
    }
    ::close(file);
    ::close(folder);
}

// A program that noted no descriptors (not a tool) judges them as they are:
// a number open now is given; one closed is named as not open.
TEST(GivenDescriptorsTest, ADescriptorNotOpenIsNamedAsNotGiven) {
    const int open = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    const std::string name = "/dev/fd/" + std::to_string(open);
    EXPECT_EQ(descriptorNotGivenReason(name), "");
    EXPECT_TRUE(givenDescriptor(open).has_value());
    ::close(open);
    EXPECT_EQ(descriptorNotGivenReason(name),
              "descriptor " + std::to_string(open) + " was not open when the run started");
    EXPECT_FALSE(givenDescriptor(open).has_value());
    EXPECT_EQ(descriptorNotGivenReason("/dev/null"), "");
}

}  // namespace
}  // namespace lumora
