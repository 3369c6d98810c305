#include "plugin/FilterLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumora {
namespace {

TEST(FilterLockTest, TellsANestedRenderFromAFirstOne) {
    FilterLockGuard outer;
    EXPECT_EQ(outer.state(), FilterLockState::held);
    {
        FilterLockGuard nested;
        EXPECT_EQ(nested.state(), FilterLockState::nested);
    }
    FilterLockGuard stillNested;
    EXPECT_EQ(stillNested.state(), FilterLockState::nested);
}

TEST(FilterLockTest, ServesOtherThreadsOnceReleased) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    FilterLockState other = FilterLockState::timedOut;
    std::thread holder([&] {
        FilterLockGuard guard;
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    std::thread waiter([&] { other = FilterLockGuard().state(); });
    release = true;
    holder.join();
    waiter.join();
    EXPECT_EQ(other, FilterLockState::held);
    EXPECT_EQ(FilterLockGuard().state(), FilterLockState::held);
}

// A guard that timed out leaves the lock to its holder.
TEST(FilterLockTest, TimedOutGuardReleasesNothing) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        FilterLockGuard guard;
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(FilterLockGuard(20).state(), FilterLockState::timedOut);
    EXPECT_EQ(FilterLockGuard(0).state(), FilterLockState::timedOut) << "the holder lost the lock";
    release = true;
    holder.join();
    EXPECT_EQ(FilterLockGuard(0).state(), FilterLockState::held);
}

}  // namespace
}  // namespace lumora
