/*
 * Checks the conversion of single rows between file bytes and 16-bit samples, on literal bytes and
 * without any file. PNM rows are big-endian, may carry an alpha sample and report whether a colour
 * sample exceeds maxval; raw rows are little-endian and are scaled to the full range when packed.
 * Unpacking PNM counts pixels, while the packing functions count samples.
 */
#include "host/RgbSampleRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint16_t>;

Samples unpackPnm(const Bytes& bytes, int64_t pixels, int64_t depth, bool wide, int32_t maxval,
                  bool within = true) {
    // Room for three samples a pixel, so alpha has no place here. The fill makes a sample that was
    // never written stand out in the comparison.
    Samples out(size_t(3 * pixels), 0xDEAD);
    EXPECT_EQ(unpackPnmRow(bytes.data(), pixels, depth, wide, maxval, out.data()), within);
    return out;
}

TEST(RgbSampleRowsTest, PnmRowsKeepThreeSamplesAndTellOneAboveMaxval) {
    // 8-bit RGB: values above maxval 200 are kept as they are and told.
    EXPECT_EQ(unpackPnm({0, 200, 201, 255, 7, 9}, 2, 3, false, 200, false),
              (Samples{0, 200, 201, 255, 7, 9}));
    // The row is one pixel long, so the 7 behind it must not appear. 200 equals maxval and is
    // still within.
    EXPECT_EQ(unpackPnm({0, 200, 200, 7}, 1, 3, false, 200), (Samples{0, 200, 200}));
    // Big-endian 16-bit.
    EXPECT_EQ(unpackPnm({0x01, 0x02, 0x03, 0xE8, 0x00, 0x09}, 1, 3, true, 1000),
              (Samples{0x0102, 1000, 9}));
    EXPECT_EQ(unpackPnm({0x01, 0x02, 0x03, 0xE9, 0x00, 0x09}, 1, 3, true, 1000, false),
              (Samples{0x0102, 1001, 9}));
    // RGB_ALPHA: the alpha sample is skipped, in both widths, and not judged.
    EXPECT_EQ(unpackPnm({1, 2, 3, 99, 4, 5, 6, 99}, 2, 4, false, 10), (Samples{1, 2, 3, 4, 5, 6}));
    // The alpha bytes 9, 9 make 2313, far above 300, yet the row counts as within. In the next
    // call the third colour sample is 1 * 256 + 45 = 301, which is told.
    EXPECT_EQ(unpackPnm({0, 1, 0, 2, 0, 3, 9, 9}, 1, 4, true, 300), (Samples{1, 2, 3}));
    EXPECT_EQ(unpackPnm({0, 1, 0, 2, 1, 45, 9, 9}, 1, 4, true, 300, false), (Samples{1, 2, 301}));

    Bytes narrow(3);
    packPnmRow(Samples{1, 128, 255}.data(), 3, false, narrow.data());
    EXPECT_EQ(narrow, (Bytes{1, 128, 255}));
    Bytes wide(4);
    packPnmRow(Samples{0x0102, 0xFFFE}.data(), 2, true, wide.data());
    EXPECT_EQ(wide, (Bytes{0x01, 0x02, 0xFF, 0xFE}));
}

// The loops run vectorised over whole rows: a single sample one above
// maxval is told wherever it lies, in the vector body or in the rest.
TEST(RgbSampleRowsTest, ASampleAboveMaxvalIsToldAtEveryPositionOfALongRow) {
    constexpr int64_t kPixels = 45;
    for (const bool wide : {false, true}) {
        for (const int64_t depth : {int64_t(3), int64_t(4)}) {
            // In the wide case one above is 1024, bytes 4 and 0, against 3 and 255 for maxval
            // itself: a comparison of the low bytes alone would miss it.
            const int32_t maxval = wide ? 1023 : 100;
            const int64_t sampleBytes = wide ? 2 : 1;
            Bytes bytes(size_t(kPixels * depth * sampleBytes));
            const auto put = [&](int64_t sample, int32_t value) {
                uint8_t* at = bytes.data() + sample * sampleBytes;
                if (wide) {
                    at[0] = uint8_t(value >> 8);
                    at[1] = uint8_t(value & 0xFF);
                } else {
                    at[0] = uint8_t(value);
                }
            };
            // Starts with each sample at maxval, the highest value allowed, so the row as a whole
            // is within.
            for (int64_t i = 0; i < kPixels * depth; ++i) put(i, maxval);
            Samples out(size_t(3 * kPixels));
            EXPECT_TRUE(unpackPnmRow(bytes.data(), kPixels, depth, wide, maxval, out.data()));
            for (int64_t i = 0; i < kPixels * depth; ++i) {
                put(i, maxval + 1);
                // With depth 4 every fourth sample is alpha and may exceed maxval. With depth 3
                // the remainder never reaches 3, so each sample is judged.
                const bool alpha = i % depth == 3;
                EXPECT_EQ(unpackPnmRow(bytes.data(), kPixels, depth, wide, maxval, out.data()),
                          alpha)
                    << "sample " << i << (wide ? " wide" : " narrow") << " depth " << depth;
                // Put back, so that the next round again has a single sample above maxval.
                put(i, maxval);
            }
        }
    }
}

TEST(RgbSampleRowsTest, RawRowsAreLittleEndianAndScaledToFullRange) {
    Samples samples(2);
    unpackRawRow(Bytes{0x02, 0x01, 0xFE, 0xFF}.data(), 2, true, samples.data());
    EXPECT_EQ(samples, (Samples{0x0102, 0xFFFE}));
    unpackRawRow(Bytes{7, 250}.data(), 2, false, samples.data());
    EXPECT_EQ(samples, (Samples{7, 250}));

    struct Case {
        Samples in;
        int32_t maxval;
        bool sixteenBit;
        Bytes out;
    };
    // A sample becomes value * 255 / maxval, or value * 65535 / maxval in 16 bits, low byte first.
    // So 500 of 1000 gives 127.5 and is stored as 128, and 1 of 255 gives 257, the bytes 1 and 1.
    const Case cases[] = {
        {{0, 17, 255}, 255, false, {0, 17, 255}},                  // identity
        {{0, 500, 1000}, 1000, false, {0, 128, 255}},              // 127.5 rounds up
        {{0x0102, 65535}, 65535, true, {0x02, 0x01, 0xFF, 0xFF}},  // identity
        {{1, 255}, 255, true, {0x01, 0x01, 0xFF, 0xFF}},           // 257 per step
        {{1000, 0}, 1000, true, {0xFF, 0xFF, 0x00, 0x00}},         // full scale
    };
    for (const Case& c : cases) {
        // Sized from the expected bytes: one for each sample, or two in 16 bits.
        Bytes out(c.out.size());
        packRawRow(c.in.data(), int64_t(c.in.size()), c.maxval, c.sixteenBit, out.data());
        EXPECT_EQ(out, c.out) << "maxval " << c.maxval << (c.sixteenBit ? " 16" : " 8");
    }
}

}  // namespace
}  // namespace lumora
