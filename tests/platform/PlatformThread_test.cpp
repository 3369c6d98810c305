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
        // Away from the suite's own value, which may already be the highest
        // (a suite run under `nice -n 19`): up where there is room, else
        // down where that is allowed. The value the system set is the one
        // to inherit.
        const int suiteNice = getpriority(PRIO_PROCESS, 0);
        if (suiteNice > 16 || setpriority(PRIO_PROCESS, 0, suiteNice + 3) != 0) {
            setpriority(PRIO_PROCESS, 0, suiteNice - 3);
        }
        creatorNice = getpriority(PRIO_PROCESS, 0);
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
