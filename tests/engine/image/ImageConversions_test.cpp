#include "engine/image/ImageConversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/image/DitherTable.h"

namespace lumora {
namespace {

double readAs(SampleType type, const void* p) {
    switch (type) {
        case stUInt8:
            return *static_cast<const uint8_t*>(p);
        case stUInt16:
            return *static_cast<const uint16_t*>(p);
        case stFloat:
            return *static_cast<const float*>(p);
    }
    return -1.0;
}

void writeAs(SampleType type, void* p, double v) {
    switch (type) {
        case stUInt8:
            *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v);
            return;
        case stUInt16:
            *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
            return;
        case stFloat:
            *static_cast<float*>(p) = static_cast<float>(v);
            return;
    }
}

double convertOne(SampleType srcType, double value, SampleType dstType) {
    alignas(16) uint8_t src[4] = {};
    alignas(16) uint8_t dst[4] = {};
    writeAs(srcType, src, value);
    convertSampleRows(src, srcType, 4, dst, dstType, 4, 1, 1);
    return readAs(dstType, dst);
}

struct ConversionCase {
    SampleType from;
    double value;
    SampleType to;
    double expected;
};

TEST(ConvertSampleRows, ConvertsSingleSamplesBetweenAllTypes) {
    const ConversionCase cases[] = {
        {stUInt8, 255, stUInt16, 65280},  // a shift, not a rescale
        {stUInt8, 1, stUInt16, 256},     {stUInt8, 200, stFloat, 200},
        {stUInt8, 77, stUInt8, 77},      {stUInt16, 65535, stUInt8, 255},
        {stUInt16, 255, stUInt8, 0},     {stUInt16, 65535, stFloat, 255},
        {stUInt16, 0, stFloat, 0},       {stUInt16, 1234, stUInt16, 1234},
        {stFloat, 255.5, stUInt8, 255},  {stFloat, -3.0, stUInt8, 0},
        {stFloat, 2.5, stUInt8, 2},  // ties to even
        {stFloat, 3.5, stUInt8, 4},      {stFloat, 255, stUInt16, 65535},
        {stFloat, 1, stUInt16, 257},     {stFloat, 300, stUInt16, 65535},
        {stFloat, -1, stUInt16, 0},      {stFloat, 12.25, stFloat, 12.25},
    };
    for (const ConversionCase& c : cases) {
        EXPECT_EQ(convertOne(c.from, c.value, c.to), c.expected)
            << c.from << " " << c.value << " -> " << c.to;
    }
}

TEST(ConvertSampleRows, SixteenBitScaleIsTheSinglePrecisionConstant) {
    uint32_t bits = 0;
    std::memcpy(&bits, &kUInt16ToWorkingScale, sizeof bits);
    EXPECT_EQ(bits, 0x3B7F00FFu);
}

TEST(ConvertSampleRows, IntegerSamplesSurviveARoundTripThroughFloat) {
    std::vector<uint16_t> words(65536);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i);
    std::vector<float> floats(words.size());
    std::vector<uint16_t> back(words.size());
    const int64_t n = static_cast<int64_t>(words.size());
    convertSampleRows(words.data(), stUInt16, 0, floats.data(), stFloat, 0, n, 1);
    convertSampleRows(floats.data(), stFloat, 0, back.data(), stUInt16, 0, n, 1);
    EXPECT_EQ(back, words);

    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> bytesBack(256);
    convertSampleRows(bytes.data(), stUInt8, 0, floats.data(), stFloat, 0, 256, 1);
    convertSampleRows(floats.data(), stFloat, 0, bytesBack.data(), stUInt8, 0, 256, 1);
    EXPECT_EQ(bytesBack, bytes);
}

// Rows with gaps: every sample of every row converted, the gaps untouched.
TEST(ConvertSampleRows, HonoursStridesAndLeavesRowGapsAlone) {
    constexpr int64_t kWidth = 21;  // a vector body plus a remainder
    constexpr int64_t kRows = 3;
    const SampleType types[] = {stUInt8, stUInt16, stFloat};
    for (SampleType from : types) {
        for (SampleType to : types) {
            const int64_t srcStride = (kWidth + 3) * 4;
            const int64_t dstStride = (kWidth + 5) * 4;
            std::vector<uint8_t> src(srcStride * kRows, 0);
            std::vector<uint8_t> dst(dstStride * kRows, 0xAB);
            const int64_t srcBytes = bytesPerSampleTable[from];
            const int64_t dstBytes = bytesPerSampleTable[to];
            for (int64_t r = 0; r < kRows; ++r) {
                for (int64_t i = 0; i < kWidth; ++i) {
                    writeAs(from, &src[r * srcStride + i * srcBytes], 1 + r * kWidth + i);
                }
            }
            convertSampleRows(src.data(), from, srcStride, dst.data(), to, dstStride, kWidth,
                              kRows);
            for (int64_t r = 0; r < kRows; ++r) {
                for (int64_t i = 0; i < kWidth; ++i) {
                    const double expected =
                        convertOne(from, readAs(from, &src[r * srcStride + i * srcBytes]), to);
                    ASSERT_EQ(readAs(to, &dst[r * dstStride + i * dstBytes]), expected)
                        << from << "->" << to << " row " << r << " sample " << i;
                }
                for (int64_t b = kWidth * dstBytes; b < dstStride; ++b) {
                    ASSERT_EQ(dst[r * dstStride + b], 0xAB) << from << "->" << to;
                }
            }
        }
    }
}

TEST(ConvertSampleRows, IgnoresEmptyOrNegativeGeometryAndUnknownTypes) {
    float src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {9, 9, 9, 9};
    convertSampleRows(src, stFloat, 16, dst, stUInt8, 4, 0, 1);
    convertSampleRows(src, stFloat, 16, dst, stUInt8, 4, -4, 1);
    convertSampleRows(src, stFloat, 16, dst, stUInt8, 4, 4, -1);
    convertSampleRows(src, stFloat, 16, dst, static_cast<SampleType>(7), 4, 4, 1);
    storeFloatRows(src, 16, dst, stUInt8, 4, -4, 1);
    storeFloatRows(src, 16, dst, static_cast<SampleType>(-1), 4, 4, 1);
    for (uint8_t v : dst) EXPECT_EQ(v, 9);
}

// ---- Dithered store ----

constexpr int64_t kStoreWidth = 300;  // wraps the 256-entry dither row
constexpr int64_t kStoreRows = 9;

template <typename T>
std::vector<T> storeConstant(float value, SampleType type, int64_t width, int64_t rows) {
    const std::vector<float> src(width * rows, value);
    std::vector<T> dst(width * rows);
    storeFloatRows(src.data(), width * 4, dst.data(), type, width * sizeof(T), width, rows);
    return dst;
}

TEST(StoreFloatRows, DitherNeverMovesAWholeNumberIn8Bit) {
    for (uint8_t v : storeConstant<uint8_t>(100.0f, stUInt8, kStoreWidth, kStoreRows)) {
        ASSERT_EQ(v, 100);
    }
}

TEST(StoreFloatRows, DitherSpreadsAFractionOverTheTwoNeighbours) {
    int count100 = 0;
    int count101 = 0;
    for (uint8_t v : storeConstant<uint8_t>(100.3f, stUInt8, kStoreWidth, kStoreRows)) {
        ASSERT_TRUE(v == 100 || v == 101) << int(v);
        (v == 100 ? count100 : count101)++;
    }
    EXPECT_GT(count100, 0);
    EXPECT_GT(count101, 0);
}

// Row r reads dither row r mod 4 from a row offset that starts at 0 and then
// advances by ((e & 0x7F) + 8) rounded down to a multiple of 8.
TEST(StoreFloatRows, EightBitRowsReadTheDitherTableAtTheScheduledOffsets) {
    // 100.5 + d rounds up exactly when d > 0 (a tie goes to the even 100).
    const auto dst = storeConstant<uint8_t>(100.5f, stUInt8, kStoreWidth, kStoreRows);
    uint32_t e = 0x8C10FC91u;
    int64_t offset = 0;
    for (int64_t r = 0; r < kStoreRows; ++r) {
        if (r == 1) {
            EXPECT_EQ(offset, 24);  // ((0x91 & 0x7F) + 8) & 0xF8
        }
        const float* dither = ditherTable.data() + 256 * (r % 4);
        for (int64_t i = 0; i < kStoreWidth; ++i) {
            const int expected = dither[(offset + i) % 256] > 0.0f ? 101 : 100;
            ASSERT_EQ(dst[r * kStoreWidth + i], expected) << "row " << r << " sample " << i;
        }
        offset = (offset + (e & 0x7F) + 8) & 0xF8;
        e = pseudoRandomStep(e);
    }
}

TEST(StoreFloatRows, SixteenBitDitherRunsRightToLeftAndCarriesAcrossRows) {
    // 100 * 1028 = 102800; dither bits of 0x8C10FC91 from the bottom: 1, 0, 1, 2,
    // then 0, 3, 3, 3 give offsets -1..+2 before the division by 4.
    const auto dst = storeConstant<uint16_t>(100.0f, stUInt16, 4, 2);
    const std::vector<uint16_t> expected = {25700, 25700, 25699, 25700, 25700, 25700, 25700, 25699};
    EXPECT_EQ(dst, expected);
}

TEST(StoreFloatRows, SixteenBitStoreClampsToTheSampleRange) {
    const float src[4] = {-5.0f, 300.0f, 0.0f, 255.0f};
    uint16_t dst[4] = {};
    storeFloatRows(src, 16, dst, stUInt16, 8, 4, 1);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 65535);
    EXPECT_LE(dst[2], 1);
    EXPECT_GE(dst[3], 65534);
}

TEST(StoreFloatRows, RestartsTheDitherWithEveryCall) {
    std::vector<float> ramp(kStoreWidth * kStoreRows);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.37f * static_cast<float>(i % 689);
    for (SampleType type : {stUInt8, stUInt16}) {
        const int64_t stride = kStoreWidth * bytesPerSampleTable[type];
        std::vector<uint8_t> first(stride * kStoreRows);
        std::vector<uint8_t> second(stride * kStoreRows);
        storeFloatRows(ramp.data(), kStoreWidth * 4, first.data(), type, stride, kStoreWidth,
                       kStoreRows);
        storeFloatRows(ramp.data(), kStoreWidth * 4, second.data(), type, stride, kStoreWidth,
                       kStoreRows);
        EXPECT_EQ(first, second) << type;
    }
}

TEST(StoreFloatRows, FloatDestinationGetsACopy) {
    const float src[6] = {0.25f, -1.0f, 300.0f, 1.5f, 2.5f, 3.5f};
    float dst[6] = {};
    storeFloatRows(src, 12, dst, stFloat, 12, 3, 2);
    EXPECT_EQ(0, std::memcmp(src, dst, sizeof src));
}

TEST(LoadFloatRows, ConvertsEightAndSixteenBitRows) {
    const uint8_t bytes[4] = {0, 1, 254, 255};
    const uint16_t words[4] = {0, 257, 65280, 65535};
    float fromBytes[4] = {};
    float fromWords[4] = {};
    loadFloatRows8(bytes, 2, fromBytes, 8, 2, 2);
    loadFloatRows16(words, 4, fromWords, 8, 2, 2);
    EXPECT_EQ(fromBytes[0], 0.0f);
    EXPECT_EQ(fromBytes[3], 255.0f);
    EXPECT_EQ(fromWords[1], 257.0f * kUInt16ToWorkingScale);
    EXPECT_EQ(fromWords[3], 255.0f);
}

}  // namespace
}  // namespace lumora
