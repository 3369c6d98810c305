/*
 * Checks that injected failures make heap requests return null, either for a set number of
 * requests or until they are switched off, and that allocation works again afterwards.
 */
#include "platform/HeapMemory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/InjectedFailures.h"

namespace lumora {
namespace {

TEST(HeapMemoryTest, InjectedFailuresRefuseTheNextRequestsThenRecover) {
    setHeapFailuresForTesting(2);
    EXPECT_EQ(heapAllocate(100), nullptr);
    EXPECT_EQ(heapAllocate(100), nullptr);
    void* block = heapAllocate(100);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, 100);
    heapFree(block);
}

TEST(HeapMemoryTest, AlwaysFailingLastsUntilReset) {
    setHeapFailuresForTesting(InjectedFailures::kAlways);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(heapAllocate(16), nullptr);
    // The setting outlasts a single request, so it must be cleared before later code in this
    // process allocates.
    setHeapFailuresForTesting(0);
    void* block = heapAllocate(16);
    EXPECT_NE(block, nullptr);
    heapFree(block);
}

}  // namespace
}  // namespace lumora
