#include "engine/foundation/PXCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/FatalMessageBox.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::vector<std::string> boxTexts;

void captureBox(const char* caption, const char* text) {
    boxTexts.push_back(std::string(caption) + "|" + text);
}

class CriticalSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxTexts.clear();
        previous_ = setFatalMessageBoxHandler(&captureBox);
    }
    void TearDown() override { setFatalMessageBoxHandler(previous_); }

    FatalMessageBoxHandler previous_ = nullptr;
};

// Plain increments under the lock; lost updates show a lock that lets two in.
template <typename Lock>
int64_t countUnderLock(Lock& lock) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    int64_t total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.lock();
                total = total + 1;
                lock.unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return total;
}

TEST_F(CriticalSectionTest, BothLocksExcludeEachOther) {
    {
        PXCriticalSection plain;
        EXPECT_EQ(countUnderLock(plain), 80000);
        PXCriticalSectionChecked checked;
        EXPECT_EQ(countUnderLock(checked), 80000);
    }
    EXPECT_TRUE(boxTexts.empty());
}

TEST_F(CriticalSectionTest, DestroyingAHeldLockShowsTheBox) {
    {
        PXCriticalSection plain;
        plain.lock();
    }
    {
        PXCriticalSectionChecked checked;
        checked.lock();
    }
    EXPECT_EQ(boxTexts, (std::vector<std::string>{
                            "Error!|Line: 70\nFunc: PXCriticalSection::~PXCriticalSection\nError: "
                            "Critical section error!",
                            "Error!|Line: 141\nFunc: "
                            "PXCriticalSectionChecked::~PXCriticalSectionChecked\nError: Checked "
                            "critical section error!"}));
}

bool tryFromOtherThread(PXCriticalSectionChecked& lock, int64_t limit) {
    bool taken = false;
    std::thread([&] {
        taken = lock.tryLockFor(limit);
        if (taken) lock.unlock();
    }).join();
    return taken;
}

TEST_F(CriticalSectionTest, OwnerReentryNeedsOneUnlockEach) {
    PXCriticalSectionChecked lock;
    lock.lock();
    EXPECT_TRUE(lock.tryLockFor(0));
    lock.lock();
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(tryFromOtherThread(lock, 0));
    lock.unlock();
    EXPECT_TRUE(tryFromOtherThread(lock, 0));
}

TEST_F(CriticalSectionTest, TryLockOnForeignLockGivesUpAfterTheLimit) {
    PXCriticalSectionChecked lock;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        lock.lock();
        held = true;
        std::this_thread::sleep_for(milliseconds(300));
        lock.unlock();
    });
    while (!held) std::this_thread::yield();

    auto start = Clock::now();
    EXPECT_FALSE(lock.tryLockFor(0));
    EXPECT_LT(Clock::now() - start, milliseconds(200));  // generous for loaded machines

    start = Clock::now();
    EXPECT_FALSE(lock.tryLockFor(50));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(50));
    // False already shows it gave up before the holder let go after 300 ms.
    EXPECT_LT(waited, milliseconds(300));

    EXPECT_TRUE(lock.tryLockFor(5000));  // the holder lets go within the limit
    lock.unlock();
    holder.join();
}

}  // namespace
}  // namespace lumora
