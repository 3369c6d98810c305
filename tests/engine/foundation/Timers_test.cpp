#include "engine/foundation/Timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lumora {
namespace {

TEST(TimersTest, MeasuresWholeElapsedMilliseconds) {
    int64_t stamp = -1;
    ASSERT_TRUE(startTimer(stamp));
    EXPECT_NE(stamp, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int64_t elapsed = elapsedMilliseconds(stamp);
    EXPECT_GE(elapsed, 30);
    EXPECT_LT(elapsed, 1000);
}

TEST(TimersTest, TruncatesPartialMilliseconds) {
    int64_t now = 0;
    const int64_t stamp = readTimer(now);
    EXPECT_EQ(stamp, now);
    // The counter ticks in nanoseconds: 1.5 ms back reads as 1 ms.
    EXPECT_EQ(elapsedMilliseconds(stamp - 1500000), 1);
}

}  // namespace
}  // namespace lumora
