/*
 * Checks that a priority class shifts the nice value of every thread in the process and that
 * returning to normal undoes the shift exactly. Parked helper threads with known nice values serve
 * as samples, and snapshots of all threads' values are compared before, during and after the
 * changes.
 */
#include "platform/ProcessPriorityClass.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "platform/ThreadNiceValues.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using PC = ProcessPriorityClass;

int64_t currentThreadId() {
    return int64_t(syscall(SYS_gettid));
}

std::map<int64_t, int> threadNices() {
    std::map<int64_t, int> nices;
    for (const ThreadNice& t : readProcessThreadNices()) nices[t.threadId] = t.nice;
    return nices;
}

// A parked thread with a nice value of its own.
class ParkedThread {
public:
    explicit ParkedThread(int nice) {
        thread_ = std::thread([this, nice] {
            // On Linux this sets the nice value of the calling thread alone, so it has to run
            // inside the new thread.
            setpriority(PRIO_PROCESS, 0, nice);
            // Published after the nice value is set: the constructor waits for a nonzero id, so a
            // finished ParkedThread already has its value.
            id_ = currentThreadId();
            while (!release_) std::this_thread::sleep_for(1ms);
        });
        while (id_ == 0) std::this_thread::sleep_for(1ms);
    }
    ~ParkedThread() {
        // Must come before the join, or the parked loop would never end.
        release_ = true;
        thread_.join();
    }
    int64_t id() const { return id_; }

private:
    std::atomic<bool> release_{false};
    std::atomic<int64_t> id_{0};
    std::thread thread_;
};

TEST(ThreadNiceValuesTest, ListsEveryThreadOfTheProcess) {
    ParkedThread helper(4);
    const auto nices = threadNices();
    EXPECT_EQ(nices.count(currentThreadId()), 1u);
    ASSERT_EQ(nices.count(helper.id()), 1u);
    EXPECT_EQ(nices.at(helper.id()), 4);
}

// The class reaches every thread, not only the calling one, and coming back
// restores each thread's exact value rather than the class's fixed value.
TEST(ProcessPriorityClassTest, ReachesEveryThreadAndRestoresExactValues) {
    if (geteuid() != 0) GTEST_SKIP() << "raising priorities needs privileges";
    ParkedThread low(5);
    ParkedThread lower(12);
    const auto before = threadNices();

    EXPECT_TRUE(setProcessPriorityClass(PC::high));
    auto during = threadNices();
    // The shift is relative: 5 becomes -5 and 12 becomes 2, so the threads keep their distance.
    EXPECT_EQ(during.at(low.id()), 5 - 10);
    EXPECT_EQ(during.at(lower.id()), 12 - 10);
    EXPECT_EQ(during.at(currentThreadId()), before.at(currentThreadId()) - 10);

    // A thread started meanwhile inherits the raised value and goes back by
    // the same offset.
    ParkedThread born(during.at(currentThreadId()));
    EXPECT_TRUE(setProcessPriorityClass(PC::aboveNormal));
    // The offset counts from the normal value, not from the current one: 5 - 5 gives 0, whereas -5
    // - 5 would give -10.
    EXPECT_EQ(threadNices().at(low.id()), 5 - 5);

    EXPECT_TRUE(setProcessPriorityClass(PC::normal));
    const auto after = threadNices();
    for (const auto& [id, nice] : before) {
        // A thread from the first snapshot may have ended since, and then has no value to compare.
        if (after.count(id) != 0) {
            EXPECT_EQ(after.at(id), nice) << "thread " << id;
        }
    }
    // If the calling thread began at 0, `born` started at -10 and must end at 0.
    EXPECT_EQ(after.at(born.id()), before.at(currentThreadId()));
    EXPECT_EQ(processPriorityClass(), PC::normal);
}

TEST(ProcessPriorityClassTest, SettingTheClassInForceChangesNothing) {
    ParkedThread helper(7);
    EXPECT_TRUE(setProcessPriorityClass(processPriorityClass()));
    EXPECT_EQ(threadNices().at(helper.id()), 7);
}

}  // namespace
}  // namespace lumora
