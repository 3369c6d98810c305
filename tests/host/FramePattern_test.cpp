// A frame pattern's field: names as printf spells them for any field a name
// can hold, and a field of any width read from its digits in one pass, held
// at the cap, so that a name is never longer than a path with that field.

#include "host/FramePattern.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace lumora {
namespace {

std::string printed(const std::string& pattern, int32_t number) {
    std::vector<char> text(size_t(std::snprintf(nullptr, 0, pattern.c_str(), int(number))) + 1);
    std::snprintf(text.data(), text.size(), pattern.c_str(), int(number));
    return text.data();
}

// Every padding x width a name holds x number: printf's spelling.
TEST(FramePatternTest, NamesAreSpelledAsPrintfSpellsThem) {
    for (const char* padding : {"%", "%0", "%00"}) {
        for (const char* width : {"", "0", "1", "4", "10", "11", "255", "4095"}) {
            for (int32_t number : {0, 7, -7, 12345, INT32_MAX, INT32_MIN}) {
                const std::string pattern = std::string("a%%b/f_") + padding + width + "d%%.ppm";
                if (!isFramePattern(pattern)) continue;  // "%0" + "" + "d" is "%0d"
                EXPECT_EQ(numberedPath(pattern, number), printed(pattern, number))
                    << pattern << " " << number;
            }
        }
    }
}

// Widths a name cannot hold, however many digits: the field is held at the
// cap and its names are refused as longer than a path can be; a pattern
// without a field is the only one that makes one name.
TEST(FramePatternTest, AnyWidthIsReadFromItsDigitsAndHeldAtTheCap) {
    const std::string digits[] = {"4096",
                                  "1000000",
                                  "1000000000",
                                  "2147483647",
                                  "2147483648",
                                  "12345678901234567890",
                                  std::string(5000, '9')};
    for (const std::string& width : digits) {
        for (const char* padding : {"%", "%0"}) {
            const std::string pattern = std::string("o") + padding + width + "d.ppm";
            SCOPED_TRACE(pattern.substr(0, 40));
            ASSERT_TRUE(isFramePattern(pattern));
            EXPECT_EQ(frameField(pattern).width, kWidestFrameField);
            EXPECT_EQ(numberedPath(pattern, 3).size(), 1 + kWidestFrameField + 4);
            EXPECT_EQ(framePatternFault(pattern, 0),
                      "its names would be longer than a path can be");
        }
    }
    EXPECT_EQ(framePatternFault("o%256d", 0), "its names would be longer than a file name can be");
    EXPECT_EQ(framePatternFault("o%254d", 0), "");
    EXPECT_EQ(framePatternFault("o%%d", 0), "its names would not differ from frame to frame");
}

}  // namespace
}  // namespace lumora
