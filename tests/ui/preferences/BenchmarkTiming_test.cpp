#include "ui/preferences/BenchmarkTiming.h"

#include <gtest/gtest.h>

#include "tests/ui/preferences/support/BenchmarkTestSupport.h"

namespace lumora {
namespace {

// Frames per second: the frames over the whole milliseconds, times 1000.
TEST(BenchmarkTimingTest, RateIsFramesPerWholeMillisecondTimesAThousand) {
    testing::ScopedTestClock clock;
    const struct {
        double milliseconds;
        float frames;
        float fps;
    } cases[] = {
        {40.0, 1.0f, 25.0f},     {40.9, 1.0f, 25.0f},  // the part of a millisecond is dropped
        {3.0, 1.0f, 333.33334f}, {250.0, 2.0f, 8.0f}, {2000.0, 0.5f, 0.25f},
        {0.5, 1.0f, 2000.0f},  // under a millisecond: the counter's own resolution
        {0.0, 1.0f, 0.0f},     // nothing measured
        {-5.0, 1.0f, 0.0f},    // a stamp after the reading
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(iterationRate(clock.stampBefore(c.milliseconds), c.frames), c.fps)
            << c.frames << " frames in " << c.milliseconds << " ms";
    }
}

}  // namespace
}  // namespace lumora
