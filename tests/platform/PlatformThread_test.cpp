#include "platform/PlatformThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumora {
namespace {

struct Probe {
    std::atomic<int> calls{0};
    std::atomic<int> nice{-100};
};

void countCall(void* context) {
    auto* probe = static_cast<Probe*>(context);
    probe->nice = getpriority(PRIO_PROCESS, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++probe->calls;
}

TEST(PlatformThreadTest, RunsEntryOnlyAfterResume) {
    Probe probe;
    PlatformThread thread(&countCall, &probe);
    ASSERT_TRUE(thread.valid());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(probe.calls, 0);
    thread.resume();
    thread.resume();
    thread.join();
    EXPECT_EQ(probe.calls, 1);
}

TEST(PlatformThreadTest, NeverResumedThreadEndsWithoutEntry) {
    Probe probe;
    {
        PlatformThread thread(&countCall, &probe);
        thread.join();  // would wait for ever on a suspended thread
    }
    EXPECT_EQ(probe.calls, 0);
}

TEST(PlatformThreadTest, DestructorWaitsForResumedThread) {
    Probe probe;
    {
        PlatformThread thread(&countCall, &probe);
        thread.resume();
    }
    EXPECT_EQ(probe.calls, 1);
}

// Runs in a helper thread, since lowering a thread's priority cannot always be undone.
TEST(PlatformThreadTest, InheritsCreatorsNiceValue) {
    Probe probe;
    int creatorNice = 0;
    std::thread creator([&] {
        creatorNice = getpriority(PRIO_PROCESS, 0) + 3;
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, creatorNice), 0);
        PlatformThread thread(&countCall, &probe);
        thread.resume();
        thread.join();
    });
    creator.join();
    EXPECT_EQ(probe.nice, creatorNice);
}

TEST(PlatformThreadTest, ThreadIdsDifferBetweenThreads) {
    const uint32_t mine = currentOsThreadId();
    uint32_t other = 0;
    std::thread([&] { other = currentOsThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
}

}  // namespace
}  // namespace lumora
