/*
 * Checks the PackBits decoder and encoder against hand-made bytes and then against each other.
 * decode() gives the decoder a prefilled row and reports what it could not fill and which source
 * bytes it left over. Fixed cases pin down the decoder first, since the round trips lean on it to
 * judge the encoder, together with a size bound and one exact encoding.
 */
#include "imagefiles/tiff/TiffPackBits.h"

#include <gtest/gtest.h>

#include <random>

namespace lumora {
namespace {

struct Decoded {
    std::vector<uint8_t> out;
    int64_t missing;
    int64_t sourceLeft;
};

Decoded decode(const std::vector<uint8_t>& packed, int64_t rowBytes) {
    // The 0xEE filler shows which output bytes the decoder never touched. sourceLeft starts at the
    // full packed size and is counted down through the pointer.
    Decoded d{std::vector<uint8_t>(rowBytes, 0xEE), 0, static_cast<int64_t>(packed.size())};
    const uint8_t* src = packed.data();
    d.missing = packBitsDecode(&src, &d.sourceLeft, d.out.data(), rowBytes);
    return d;
}

TEST(TiffPackBits, DecodesTheWorkedExample) {
    // 0xFE is -2 as a signed byte, so 0xAA repeats 1 + 2 = 3 times; 0x02 then copies the next 3
    // bytes. That makes 6 bytes, hence 2 missing in a row of 8.
    std::vector<uint8_t> packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A};
    Decoded six = decode(packed, 6);
    EXPECT_EQ(six.missing, 0);
    EXPECT_EQ(six.out, (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A}));
    EXPECT_EQ(decode(packed, 8).missing, 2);
}

TEST(TiffPackBits, StaysInsideBothBuffers) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packed;
        int64_t rowBytes;
        std::vector<uint8_t> expected;
        int64_t missing, sourceLeft;
    } cases[] = {
        {"-128 is no operation", {0x80, 0x00, 0x07}, 1, {0x07}, 0, 0},
        {"run cut at row end", {0xF9, 0x05, 0x00, 0x09}, 3, {5, 5, 5}, 0, 2},
        {"literal cut, rest consumed", {0x03, 1, 2, 3, 4, 0x00, 9}, 2, {1, 2}, 0, 2},
        {"literal past the data", {0x05, 1, 2}, 4, {1, 2, 0xEE, 0xEE}, 2, 0},
        {"run without its value", {0xFE}, 2, {0xEE, 0xEE}, 2, 0},
        {"empty data", {}, 3, {0xEE, 0xEE, 0xEE}, 3, 0},
    };
    // A run or literal cut by the row end still uses up its source: header 0x03 takes all 4
    // literal bytes though 2 fit, leaving 2 of 7.
    for (const Case& c : cases) {
        Decoded d = decode(c.packed, c.rowBytes);
        EXPECT_EQ(d.out, c.expected) << c.name;
        EXPECT_EQ(d.missing, c.missing) << c.name;
        EXPECT_EQ(d.sourceLeft, c.sourceLeft) << c.name;
    }
}

TEST(TiffPackBits, EncodingRoundTrips) {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> rows = {{},
                                              {5},
                                              {5, 5},
                                              {1, 2},
                                              std::vector<uint8_t>(128, 3),
                                              std::vector<uint8_t>(129, 3),
                                              std::vector<uint8_t>(300, 0),
                                              {1, 2, 2, 3, 3, 4, 4, 4, 5}};
    for (int n : {1, 127, 128, 129, 257, 1000}) {
        std::vector<uint8_t> row(n);
        for (uint8_t& b : row) b = static_cast<uint8_t>(random() % 3);  // many short runs
        rows.push_back(row);
        for (uint8_t& b : row) b = static_cast<uint8_t>(random());
        rows.push_back(row);
    }
    for (const auto& row : rows) {
        std::vector<uint8_t> packed;
        packBitsEncode(row.data(), static_cast<int64_t>(row.size()), packed);
        // Worst case is one header for each started block of 128 literal bytes: 129 bytes may grow
        // to 131.
        EXPECT_LE(packed.size(), row.size() + (row.size() + 127) / 128);
        Decoded d = decode(packed, static_cast<int64_t>(row.size()));
        EXPECT_EQ(d.out, row) << row.size();
        EXPECT_EQ(d.sourceLeft, 0) << row.size();
    }
    std::vector<uint8_t> packed;
    std::vector<uint8_t> equal(300, 9);
    packBitsEncode(equal.data(), 300, packed);
    // A run of n has the header 257 - n, with n at most 128: 300 splits into 128, 128 and 44,
    // giving 0x81, 0x81 and 0xD5.
    EXPECT_EQ(packed, (std::vector<uint8_t>{0x81, 9, 0x81, 9, 0xD5, 9}));
}

}  // namespace
}  // namespace lumora
