#include "engine/foundation/Hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lumora {
namespace {

TEST(HashTest, KnownValues) {
    EXPECT_EQ(hashBytes("abc", 3), 0x2C8B2D7Eu);
    EXPECT_EQ(hashBytes(nullptr, 0), 0xB886344Du);
    EXPECT_EQ(hashString("abc"), 0xEDBD8305u);
    EXPECT_EQ(hashString(""), 0xB7BEE9u);
    EXPECT_EQ(hashString(nullptr), 0xB7BEE9u);
}

// Inputs that reach the 8-byte groups, worked out by hand from the
// definition: per group b += high word, a += low word + b, then the two
// multiply-and-fold steps.
TEST(HashTest, KnownValuesOfWholeGroupsAndRemainders) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        uint32_t hash;
    };
    std::vector<unsigned char> counting10(10), counting21(21);
    for (size_t i = 0; i < counting10.size(); ++i)
        counting10[i] = static_cast<unsigned char>(i + 1);
    for (size_t i = 0; i < counting21.size(); ++i)
        counting21[i] = static_cast<unsigned char>(i + 1);
    const char* text21 = "Lumora hash of 21 b.!";
    const Case cases[] = {
        {"1..10: one group and two bytes", counting10, 0xB549F5C2u},
        {"1..21: two groups and five bytes", counting21, 0xC6FF5FF3u},
        {"ten digits", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xF0A785F1u},
        {"21 characters", std::vector<unsigned char>(text21, text21 + 21), 0x54893CEDu},
        {"ten bytes 0xFF", std::vector<unsigned char>(10, 0xFF), 0x05490C8Cu},
        {"high bits at the ends of the words",
         {0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 0xFE},
         0xE590CAA2u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hashBytes(c.bytes.data(), c.bytes.size()), c.hash) << c.what;
    }
}

TEST(HashTest, BytesHashSeesEveryByteOfGroupsAndRemainder) {
    // 8-byte groups and a 5-byte remainder; flipping any bit changes the hash.
    std::vector<unsigned char> data(21);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 1);
    const uint32_t original = hashBytes(data.data(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] ^= 0x10;
        EXPECT_NE(hashBytes(data.data(), data.size()), original) << "byte " << i;
        data[i] ^= 0x10;
    }
    EXPECT_NE(hashBytes(data.data(), data.size() - 1), original);
}

TEST(HashTest, BytesHashReadsWordsLittleEndianFromAnyStart) {
    // The same bytes at an odd address hash alike.
    alignas(8) unsigned char buffer[40] = {};
    for (int i = 0; i < 16; ++i) buffer[i] = static_cast<unsigned char>(200 - i);
    std::memcpy(buffer + 17, buffer, 16);
    EXPECT_EQ(hashBytes(buffer + 17, 16), hashBytes(buffer, 16));
}

TEST(HashTest, StringHashStopsAtTheTerminatorAndSeesOrder) {
    EXPECT_EQ(hashString("abc\0def"), hashString("abc"));
    EXPECT_NE(hashString("ab"), hashString("ba"));
    EXPECT_NE(hashString("abc"), hashString("abcd"));
}

}  // namespace
}  // namespace lumora
