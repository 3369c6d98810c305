#include "engine/Hash.h"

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
