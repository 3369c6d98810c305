#include "profiles/ByteScrambler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;

// Stored projects and profile files depend on these values: they must never change.
TEST(ByteScramblerTest, FrozenConstantsGiveTheGoldenBytes) {
    EXPECT_EQ(scrambleAddend, 0x3B);
    EXPECT_EQ(fixedScrambleKey, 0xA7);
    // The first byte drives the running key to 0, which must not switch the
    // scrambler off: the second byte is stored plain, the later ones are not.
    Bytes bytes = {0x1E, 0x00, 0x01, 0x80, 0xFF, 'L', 'u'};
    scrambleBytes(bytes.data(), int64_t(bytes.size()), fixedScrambleKey);
    EXPECT_EQ(bytes, Bytes({0xB9, 0x00, 0x3A, 0xF7, 0xCD, 0x20, 0x86}));
}

TEST(ByteScramblerTest, KeyZeroKeepsBytesPlain) {
    Bytes bytes = {1, 2, 3, 0, 255};
    const Bytes plain = bytes;
    scrambleBytes(bytes.data(), int64_t(bytes.size()), 0);
    EXPECT_EQ(bytes, plain);
    unscrambleBytes(bytes.data(), int64_t(bytes.size()), 0);
    EXPECT_EQ(bytes, plain);
}

TEST(ByteScramblerTest, UnscramblingInvertsScramblingForEveryKey) {
    std::mt19937 rng(7);
    Bytes plain(300);
    for (auto& b : plain) b = uint8_t(rng());
    for (int key = 1; key < 256; ++key) {
        Bytes bytes = plain;
        scrambleBytes(bytes.data(), int64_t(bytes.size()), uint8_t(key));
        EXPECT_EQ(bytes[0], uint8_t(plain[0] ^ key));
        unscrambleBytes(bytes.data(), int64_t(bytes.size()), uint8_t(key));
        ASSERT_EQ(bytes, plain) << "key " << key;
    }
}

}  // namespace
}  // namespace lumora
