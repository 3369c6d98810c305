#include "engine/temporal/BlockSad.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/SimdPaths.h"

namespace lumora {
namespace {

TEST(BlockSad, IdenticalBlocksAndExtremes) {
    const int64_t stride = 40;
    std::vector<uint8_t> zeros(32 * stride, 0), full(32 * stride, 255);
    std::mt19937 random(5);
    std::vector<uint8_t> noise(32 * stride);
    for (uint8_t& v : noise) v = static_cast<uint8_t>(random());

    EXPECT_EQ(blockSad16(noise.data(), noise.data(), stride), 0);
    EXPECT_EQ(blockSad32(noise.data(), noise.data(), stride), 0u);
    EXPECT_EQ(blockSad16(zeros.data(), full.data(), stride), 65280);
    EXPECT_EQ(blockSad16(full.data(), zeros.data(), stride), 65280);
    EXPECT_EQ(blockSad32(zeros.data(), full.data(), stride), 4u * 65280u);
}

TEST(BlockSad, QuartersOfTheWideBlockAddUp) {
    const int64_t stride = 64;
    std::mt19937 random(9);
    std::vector<uint8_t> a(32 * stride), b(32 * stride);
    for (uint8_t& v : a) v = static_cast<uint8_t>(random());
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    uint32_t quarters = 0;
    for (int64_t qy = 0; qy < 2; ++qy)
        for (int64_t qx = 0; qx < 2; ++qx) {
            const int64_t at = qy * 16 * stride + qx * 16;
            quarters += scalar::blockSad16(a.data() + at, b.data() + at, stride);
        }
    EXPECT_EQ(scalar::blockSad32(a.data(), b.data(), stride), quarters);
}

// Random blocks at random (mostly unaligned) positions and strides: the
// vector kernels must give the reference sums exactly, on every path.
TEST(BlockSad, VectorKernelsMatchScalarReferenceOnRandomData) {
    forEachSimdPath([] {
        std::mt19937 random(1234);
        for (const int64_t stride : {32, 48, 61, 737}) {
            std::vector<uint8_t> a(static_cast<size_t>(40 * stride + 64)), b(a.size());
            for (int trial = 0; trial < 50; ++trial) {
                // Low-contrast blocks keep sums small; high-contrast ones reach the top.
                const int spread = trial % 2 == 0 ? 256 : 8;
                for (uint8_t& v : a) v = static_cast<uint8_t>(random() % spread);
                for (uint8_t& v : b) v = static_cast<uint8_t>(255 - random() % spread);
                const int64_t offsetA = random() % 31, offsetB = random() % 31;
                const uint8_t* pa = a.data() + offsetA;
                const uint8_t* pb = b.data() + offsetB;
                ASSERT_EQ(blockSad16(pa, pb, stride), scalar::blockSad16(pa, pb, stride))
                    << "stride " << stride << " trial " << trial;
                if (stride >= 32) {
                    ASSERT_EQ(blockSad32(pa, pb, stride), scalar::blockSad32(pa, pb, stride))
                        << "stride " << stride << " trial " << trial;
                }
            }
        }
    });
}

// The SADs around a position (and at it), at the distances the searches use
// and beyond, for both block sizes: each the single SAD of its block, exactly.
TEST(BlockSad, SadsAroundAPositionMatchTheSingleSads) {
    forEachSimdPath([] {
        std::mt19937 random(77);
        const int64_t stride = 83;
        std::vector<uint8_t> neighbour(static_cast<size_t>(48 * stride)), current(neighbour.size());
        for (int trial = 0; trial < 40; ++trial) {
            const int spread = trial % 3 == 0 ? 6 : 256;
            for (uint8_t& v : neighbour) v = static_cast<uint8_t>(random() % spread);
            for (uint8_t& v : current) v = static_cast<uint8_t>(255 - random() % spread);
            for (const int64_t size : {16, 32}) {
                for (const int64_t step : {1, 2, 3}) {
                    for (const bool withCentre : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << "size " << size << " step " << step
                                                          << " centre " << withCentre);
                        const uint8_t* centre = neighbour.data() + 5 * stride + 5 + random() % 9;
                        const uint8_t* block = current.data() + random() % 40;
                        uint32_t sads[9] = {}, reference[9] = {};
                        blockSadsAround(centre, block, stride, size, step, withCentre, sads);
                        scalar::blockSadsAround(centre, block, stride, size, step, withCentre,
                                                reference);
                        for (int k = 0; k < (withCentre ? 9 : 8); ++k) {
                            const uint8_t* candidate =
                                k < 8 ? centre + step * (kAroundY[k] * stride + kAroundX[k])
                                      : centre;
                            const uint32_t single =
                                size == 16 ? scalar::blockSad16(candidate, block, stride)
                                           : scalar::blockSad32(candidate, block, stride);
                            ASSERT_EQ(reference[k], single) << k;
                            ASSERT_EQ(sads[k], single) << k;
                        }
                    }
                }
            }
        }
    });
}

}  // namespace
}  // namespace lumora
