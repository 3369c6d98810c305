/*
 * Checks when LoadingFrameSource calls its loader, for a stream of unknown length and for files of
 * known count. Each loader logs the frame numbers it is asked for, so the log also shows which
 * requests were met without a load.
 */
#include "host/LoadingFrameSource.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace lumora {
namespace {

// A stream's length becomes known when the host reads ahead to its end, and
// frames it has dropped are not read again.
TEST(LoadingFrameSourceTest, LearnsAStreamsLengthByReadingAhead) {
    std::vector<int32_t> loads;
    LoadingFrameSource stream(
        [&](int32_t n) -> std::shared_ptr<HostFrameBuffer> {
            loads.push_back(n);
            if (n >= 4) return nullptr;
            auto frame = std::make_shared<HostFrameBuffer>();
            frame->allocate(2, 2, kAVXComponentType_UCHAR);
            frame->setSample(0, 0, 0, n);
            return frame;
        },
        true, std::nullopt);
    EXPECT_EQ(stream.frameCount(), std::numeric_limits<int32_t>::max());
    ASSERT_TRUE(stream.frame(1));
    EXPECT_EQ(stream.frame(1)->sample(0, 0, 0), 1);
    stream.prefetch(3);
    EXPECT_EQ(stream.frameCount(), std::numeric_limits<int32_t>::max());
    // The loader answers null at 4, so reading ahead towards 6 stops there and the count becomes
    // 4.
    stream.prefetch(6);
    EXPECT_EQ(stream.frameCount(), 4);
    EXPECT_EQ(loads, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    stream.evictBefore(2);
    EXPECT_FALSE(stream.frame(0));
    EXPECT_FALSE(stream.frame(4));
    EXPECT_EQ(stream.frame(3)->sample(0, 0, 0), 3);
    // Still five loads: neither the dropped frame 0 nor frame 4, past the end, was asked for
    // again.
    EXPECT_EQ(loads.size(), 5u);
}

TEST(LoadingFrameSourceTest, LoadsFilesOnDemand) {
    std::vector<int32_t> loads;
    LoadingFrameSource files(
        [&](int32_t n) {
            loads.push_back(n);
            auto frame = std::make_shared<HostFrameBuffer>();
            frame->allocate(1, 1, kAVXComponentType_UCHAR);
            return frame;
        },
        false, 10);
    EXPECT_EQ(files.frameCount(), 10);
    files.prefetch(9);
    EXPECT_TRUE(files.frame(7));
    EXPECT_TRUE(files.frame(7));
    EXPECT_FALSE(files.frame(10));
    // Reading ahead loads nothing here, the second request for 7 reuses the first, and 10 is
    // outside the count.
    EXPECT_EQ(loads, (std::vector<int32_t>{7}));
}

}  // namespace
}  // namespace lumora
