#include "host/HostFramePool.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumora {
namespace {

// A frame let go of comes back with its pixels and default attributes; a
// frame still held is never handed out twice.
TEST(HostFramePoolTest, ReusesFramesOnlyOnceTheirOwnersLetGo) {
    HostFramePool pool(2);
    auto first = pool.acquire(8, 4, kAVXComponentType_UCHAR);
    ASSERT_EQ(first->bytes.size(), 8u * 4u * 4u);
    first->bytes[5] = 77;
    first->fieldOrder = kAVXFieldOrder_LowerFirst;
    const uint8_t* pixels = first->bytes.data();
    auto second = pool.acquire(8, 4, kAVXComponentType_UCHAR);
    EXPECT_NE(second->bytes.data(), pixels);
    first.reset();
    auto reused = pool.acquire(8, 4, kAVXComponentType_UCHAR);
    EXPECT_EQ(reused->bytes.data(), pixels);
    EXPECT_EQ(reused->bytes[5], 77);
    EXPECT_EQ(reused->fieldOrder, kAVXFieldOrder_UpperFirst);
    EXPECT_EQ(pool.framesMade(), 2);
}

// Reserved frames are handed out before new ones are made; no more are made
// than the pool keeps idle.
TEST(HostFramePoolTest, HandsOutReservedFramesFirst) {
    HostFramePool pool(2);
    pool.reserve(3, 8, 4, kAVXComponentType_UCHAR);
    EXPECT_EQ(pool.framesMade(), 2);
    auto first = pool.acquire(8, 4, kAVXComponentType_UCHAR);
    auto second = pool.acquire(8, 4, kAVXComponentType_UCHAR);
    EXPECT_EQ(pool.framesMade(), 2);
    EXPECT_NE(first->bytes.data(), second->bytes.data());
    for (uint8_t byte : first->bytes) ASSERT_EQ(byte, 0);
    auto third = pool.acquire(8, 4, kAVXComponentType_UCHAR);
    EXPECT_EQ(pool.framesMade(), 3);
}

// Another size or component type gets zeros, never a former frame's pixels.
TEST(HostFramePoolTest, ClearsFramesReusedForAnotherShape) {
    HostFramePool pool(1);
    {
        auto frame = pool.acquire(8, 4, kAVXComponentType_UCHAR);
        std::fill(frame->bytes.begin(), frame->bytes.end(), uint8_t(9));
    }
    // 4 x 4 2.14 pixels take as many bytes as 8 x 4 8-bit ones.
    auto other = pool.acquire(4, 4, kAVXComponentType_SHORT_2_14);
    EXPECT_EQ(other->width, 4);
    EXPECT_EQ(other->componentType, kAVXComponentType_SHORT_2_14);
    ASSERT_EQ(other->bytes.size(), 4u * 4u * 4u * 2u);
    for (uint8_t byte : other->bytes) ASSERT_EQ(byte, 0);
    EXPECT_EQ(pool.framesMade(), 1);
}

// Frames outliving the pool, and frames let go of on other threads, are safe.
TEST(HostFramePoolTest, FramesMayOutliveThePoolAndComeBackFromOtherThreads) {
    std::shared_ptr<HostFrameBuffer> kept;
    {
        HostFramePool pool(4);
        kept = pool.acquire(2, 2, kAVXComponentType_UCHAR);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&pool] {
                for (int i = 0; i < 200; ++i) {
                    auto frame = pool.acquire(16, 2, kAVXComponentType_UCHAR);
                    frame->bytes[0] = uint8_t(i);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_LE(pool.framesMade(), 5);
    }
    EXPECT_EQ(kept->width, 2);
    kept.reset();
}

}  // namespace
}  // namespace lumora
