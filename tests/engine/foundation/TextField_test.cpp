#include "engine/foundation/TextField.h"

#include <gtest/gtest.h>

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

TEST(TextField, NullTextGivesAnEmptyField) {
    char field[4] = {'x', 'x', 'x', 'x'};
    copyUtf8TextField(nullptr, 0, field, sizeof field);
    EXPECT_EQ(std::string(field, 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace lumora
