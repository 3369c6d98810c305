#include "engine/foundation/TextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace lumora {
namespace {

struct FieldCase {
    const char* text;
    size_t fieldSize;
    const char* stored;
};

TEST(TextField, CutsOnCharacterBoundariesAndZeroFills) {
    // "é" is two bytes (C3 A9), "€" three (E2 82 AC).
    const FieldCase cases[] = {
        {"abc", 8, "abc"},
        {"abcdef", 4, "abc"},
        {"ab\xC3\xA9", 4, "ab"},        // the two-byte character does not fit whole
        {"a\xC3\xA9", 4, "a\xC3\xA9"},  // exactly fits
        {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC", 3, ""},
        {"", 4, ""},
    };
    for (const FieldCase& c : cases) {
        char field[16];
        std::memset(field, 'x', sizeof field);
        copyUtf8TextField(c.text, std::strlen(c.text), field, c.fieldSize);
        EXPECT_STREQ(field, c.stored) << c.text;
        for (size_t i = std::strlen(c.stored); i < c.fieldSize; ++i) EXPECT_EQ(field[i], 0);
        EXPECT_EQ(field[c.fieldSize], 'x') << "wrote past the field";
    }
}

// Every letter length, at every capacity around two letters: the length
// ends between whole letters, on the last that fits.
TEST(TextField, FittingLengthEndsBetweenWholeLetters) {
    const char* const letters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
    for (const char* letter : letters) {
        const size_t width = std::strlen(letter);
        const std::string text = std::string(letter) + letter + letter;
        for (size_t capacity = 0; capacity <= text.size() + 1; ++capacity) {
            const size_t expected = std::min(capacity / width * width, text.size());
            EXPECT_EQ(utf8FittingLength(text.data(), text.size(), capacity), expected)
                << width << "-byte letters, capacity " << capacity;
        }
    }
    EXPECT_EQ(utf8FittingLength(nullptr, 4, 8), 0u);
    // A text shorter than the capacity is kept whole, even if it ends in a
    // cut letter of its own.
    EXPECT_EQ(utf8FittingLength("ab\xC3", 3, 8), 3u);
}

TEST(TextField, NullTextGivesAnEmptyField) {
    char field[4] = {'x', 'x', 'x', 'x'};
    copyUtf8TextField(nullptr, 0, field, sizeof field);
    EXPECT_EQ(std::string(field, 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace lumora
