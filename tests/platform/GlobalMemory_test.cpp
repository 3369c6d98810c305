/*
 * Checks that large blocks are aligned, writable to the last byte and refused with null when
 * impossible or when a failure is injected.
 */
#include "platform/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/InjectedFailures.h"

namespace lumora {
namespace {

TEST(GlobalMemoryTest, LargeBlockIsUsableAndGivenBack) {
    for (uint64_t bytes : {uint64_t{1}, uint64_t{4000056}, uint64_t{16 << 20}}) {
        auto* block = static_cast<unsigned char*>(globalAllocate(bytes));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
        std::memset(block, 0x77, bytes);
        EXPECT_EQ(block[bytes - 1], 0x77);
        globalFree(block);
    }
}

TEST(GlobalMemoryTest, ImpossibleRequestsGiveNull) {
    // Adding to this size wraps round: 64 more would give 63, a small request that could succeed.
    EXPECT_EQ(globalAllocate(UINT64_MAX), nullptr);
    EXPECT_EQ(globalAllocate(uint64_t{1} << 62), nullptr);
}

TEST(GlobalMemoryTest, InjectedFailuresRefuseTheNextRequests) {
    // One failure is armed, so the first request uses it up and the second succeeds.
    setGlobalMemoryFailuresForTesting(1);
    EXPECT_EQ(globalAllocate(4096), nullptr);
    void* block = globalAllocate(4096);
    EXPECT_NE(block, nullptr);
    globalFree(block);
}

}  // namespace
}  // namespace lumora
