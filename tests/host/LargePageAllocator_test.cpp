#include "host/LargePageAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/CountingAllocator.h"
#include "host/SanitizedHeap.h"

namespace lumora {
namespace {

// Every size gives a block whose every byte is usable; blocks of a large
// page or more start on a large page (sanitizer builds keep them all on the
// checked heap), through the frame allocator and the host's allocator alike.
TEST(LargePageAllocatorTest, BlocksOfEverySizeAreWholeAndLargeOnesAligned) {
    const size_t sizes[] = {0,
                            1,
                            4095,
                            kLargePageBytes - 100000,  // rounded up to a large page
                            kLargePageBytes,
                            kLargePageBytes + 1,       // a large page and a small one
                            kLargePageBytes + 170000,  // a large page and small ones
                            size_t(1920) * 1080 * 4};  // a full-HD frame: four large pages
    auto* host = new CountingAllocator;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        for (int source = 0; source < 2; ++source) {
            auto* block = static_cast<uint8_t*>(source == 0 ? allocateLargePageBlock(size)
                                                            : host->alloc(size));
            ASSERT_NE(block, nullptr);
            std::memset(block, 0x5A, size);
            if (size > 0) {
                EXPECT_EQ(block[size - 1], 0x5A);
            }
#if !LUMORA_SANITIZED_HEAP
            if (size >= kLargePageBytes) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargePageBytes, 0u);
            }
#endif
            if (source == 0) {
                freeLargePageBlock(block, size);
            } else {
                host->free(block);
            }
        }
    }
    EXPECT_EQ(host->outstandingBytes(), 0);
    host->release();

    HostFrameBytes frame(size_t(1920) * 1080 * 4, 0);
    frame.back() = 7;
    HostFrameBytes copy = frame;
    EXPECT_EQ(copy, frame);
    copy.resize(16);
    copy.shrink_to_fit();
    EXPECT_EQ(copy[0], 0);
}

}  // namespace
}  // namespace lumora
