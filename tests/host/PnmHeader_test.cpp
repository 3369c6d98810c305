// The header of a PPM or PAM frame file: every header the readers took is
// still taken, a PAM of a tuple type the readers do not take is refused
// naming it, and one that breaks a header's bounds is refused as soon as it
// does, wherever in the header it breaks it.

#include "host/PnmHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace lumora {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The bytes as a file read from its start.
File fileOf(const std::string& bytes) {
    File file(std::tmpfile());
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

// The accepted header forms: comments and blanks of every kind between the
// words and before the magic number, PAM fields in any order, the tuple
// types, and a header right at its bounds. After the header the file
// stands at the first byte of the pixels.
TEST(PnmHeaderTest, EveryHeaderTheReadersTookIsStillTaken) {
    struct Case {
        const char* name;
        std::string header;
        PnmHeader expected;
    };
    const std::string header = "P6\n5 3\n255\n";
    const std::string comment = "# " + std::string(1000, 'c') + "\n";
    std::string longestComments;
    while (longestComments.size() + comment.size() + header.size() <= size_t(kLongestPnmHeader))
        longestComments += comment;
    const Case cases[] = {
        {"plain PPM", header, {5, 3, 3, 255}},
        {"comments in every gap", "P6 #a\n5 # b\n3\n#c d e\n65535\n", {5, 3, 3, 65535}},
        {"blanks of every kind", " \t\r\n\v\fP6\t5\r3\f1023\n", {5, 3, 3, 1023}},
        {"a comment before the magic number", "# made here\nP6 5 3 255\n", {5, 3, 3, 255}},
        {"PAM with alpha",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         {2, 1, 4, 255}},
        {"PAM fields in another order, with comments",
         "P7\n# c\nTUPLTYPE RGB\nMAXVAL 65535\nDEPTH 3\n# d\nHEIGHT 7\nWIDTH 9\nENDHDR\n",
         {9, 7, 3, 65535}},
        {"nine digits", "P6 000000005 000000003 000000255\n", {5, 3, 3, 255}},
        {"comments up to the header's bound", longestComments + header, {5, 3, 3, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const File file = fileOf(c.header + "PIXELS");
        PnmHeader read;
        std::string error;
        ASSERT_TRUE(readPnmHeader(file.get(), read, error)) << error;
        EXPECT_EQ(read.width, c.expected.width);
        EXPECT_EQ(read.height, c.expected.height);
        EXPECT_EQ(read.depth, c.expected.depth);
        EXPECT_EQ(read.maxval, c.expected.maxval);
        EXPECT_EQ(std::ftell(file.get()), long(c.header.size()));
    }
}

// A PAM header with the tuple type given by `lines` (one TUPLTYPE each)
// laid out one of the ways the readers take a header.
struct PamLayout {
    const char* name;
    std::string (*header)(int64_t depth, const std::vector<std::string>& lines);
};

std::string tupleLines(const std::vector<std::string>& lines, const std::string& before,
                       const std::string& after) {
    std::string text;
    for (const std::string& line : lines) text += "TUPLTYPE" + before + line + after;
    return text;
}

const PamLayout kPamLayouts[] = {
    {"a field a line",
     [](int64_t depth, const std::vector<std::string>& lines) {
         return "P7\nWIDTH 2\nHEIGHT 1\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\n" +
                tupleLines(lines, " ", "\n") + "ENDHDR\n";
     }},
    {"tuple type first, CRLF lines, blanks and a comment after it",
     [](int64_t depth, const std::vector<std::string>& lines) {
         return "P7\r\n" + tupleLines(lines, " \t", " \t# a note\r\n") + "WIDTH 2\r\nHEIGHT 1\r\n" +
                "DEPTH " + std::to_string(depth) + "\r\nMAXVAL 255\r\nENDHDR\n";
     }},
    {"the whole header on one line",
     [](int64_t depth, const std::vector<std::string>& lines) {
         return "P7 WIDTH 2 HEIGHT 1 DEPTH " + std::to_string(depth) + " MAXVAL 255 " +
                tupleLines(lines, " ", " ") + "ENDHDR\n";
     }},
    {"the tuple type on the line after its key",
     [](int64_t depth, const std::vector<std::string>& lines) {
         return "P7\nWIDTH 2 HEIGHT 1\n" + tupleLines(lines, "\n", "\n") + "DEPTH " +
                std::to_string(depth) + " MAXVAL 255\nENDHDR\n";
     }},
};

// Every tuple type, given or not, in every layout: the kinds the readers
// take (RGB, RGB_ALPHA, none) read as before; any other, compared whole and
// case-sensitively (every word that only begins a taken type too), its
// TUPLTYPE lines joined by a blank, is refused naming it, with the bytes
// outside ' '..'~' as \xNN.
TEST(PnmHeaderTest, APamOfATupleTypeTheReadersDoNotTakeIsRefusedNamingIt) {
    struct Type {
        const char* name;
        std::vector<std::string> lines;
        int64_t depth;
        const char* shown;  // null: taken
    };
    const std::string longest(kLongestPnmWord, 'T');
    const Type types[] = {
        {"RGB", {"RGB"}, 3, nullptr},
        {"RGB_ALPHA", {"RGB_ALPHA"}, 4, nullptr},
        {"RGB of depth 4, as before", {"RGB"}, 4, nullptr},
        {"none of depth 3", {}, 3, nullptr},
        {"none of depth 4", {}, 4, nullptr},
        {"CMYK", {"CMYK"}, 4, "CMYK"},
        {"GRAYSCALE of depth 3", {"GRAYSCALE"}, 3, "GRAYSCALE"},
        {"GRAYSCALE of depth 1", {"GRAYSCALE"}, 1, "GRAYSCALE"},
        {"lowercase", {"rgb"}, 3, "rgb"},
        {"alpha with junk", {"RGB_ALPHA junk"}, 4, "RGB_ALPHA junk"},
        {"blanks kept within the line", {"RGB \t X"}, 3, "RGB \\x09 X"},
        {"two lines joined", {"RGB", "_ALPHA"}, 4, "RGB _ALPHA"},
        {"a taken type twice", {"RGB", "RGB"}, 3, "RGB RGB"},
        {"a NUL byte after RGB", {std::string("RGB\0", 4)}, 3, "RGB\\x00"},
        {"a NUL byte within RGB_ALPHA", {std::string("RGB\0ALPHA", 9)}, 4, "RGB\\x00ALPHA"},
        {"bytes outside ASCII", {"RGB\x7f\xff"}, 3, "RGB\\x7F\\xFF"},
        {"the longest", {longest}, 3, longest.c_str()},
    };
    // Every word that only begins a taken type, or goes one letter past it,
    // is another type.
    std::deque<std::string> notWhole;
    for (const std::string whole : {"RGB", "RGB_ALPHA"}) {
        for (size_t length = 1; length < whole.size(); ++length) {
            const std::string word = whole.substr(0, length);
            if (word != "RGB" &&
                std::find(notWhole.begin(), notWhole.end(), word) == notWhole.end()) {
                notWhole.push_back(word);
            }
        }
        notWhole.push_back(whole + "A");
    }
    std::vector<Type> all(std::begin(types), std::end(types));
    for (const std::string& word : notWhole) all.push_back({word.c_str(), {word}, 3, word.c_str()});
    for (const PamLayout& layout : kPamLayouts) {
        for (const Type& type : all) {
            SCOPED_TRACE(std::string(layout.name) + ": " + type.name);
            const std::string header = layout.header(type.depth, type.lines);
            const File file = fileOf(header + "PIXELS");
            PnmHeader read;
            std::string error;
            if (type.shown == nullptr) {
                ASSERT_TRUE(readPnmHeader(file.get(), read, error)) << error;
                EXPECT_EQ(read.width, 2);
                EXPECT_EQ(read.height, 1);
                EXPECT_EQ(read.depth, type.depth);
                EXPECT_EQ(read.maxval, 255);
                EXPECT_EQ(std::ftell(file.get()), long(header.size()));
            } else {
                EXPECT_FALSE(readPnmHeader(file.get(), read, error));
                EXPECT_EQ(error, "unsupported PAM tuple type \"" + std::string(type.shown) +
                                     "\": not RGB or RGB_ALPHA");
            }
        }
    }
}

// What the readers make of a header: "taken", or why it is refused.
std::string readResult(const std::string& bytes) {
    const File file = fileOf(bytes + "PIXELS");
    PnmHeader header;
    std::string error;
    return readPnmHeader(file.get(), header, error) ? "taken" : error;
}

// Every key and magic number the readers take, in every layout, cut to each
// shorter word and grown by a letter: refused as an unknown word of that
// length in its place is.
TEST(PnmHeaderTest, AWordThatIsNotWholeAKeyIsRefusedAsAnUnknownWordIs) {
    std::vector<std::pair<std::string, std::vector<std::string>>> headers = {
        {"P6\n5 3\n255\n", {"P6"}}};
    for (const PamLayout& layout : kPamLayouts) {
        headers.push_back({layout.header(3, {"RGB"}),
                           {"P7", "WIDTH", "HEIGHT", "DEPTH", "MAXVAL", "TUPLTYPE", "ENDHDR"}});
    }
    for (const auto& [header, keys] : headers) {
        ASSERT_EQ(readResult(header), "taken") << header;
        for (const std::string& key : keys) {
            std::vector<std::string> words = {key + "S"};
            for (size_t length = 1; length < key.size(); ++length) {
                words.push_back(key.substr(0, length));
            }
            for (const std::string& word : words) {
                SCOPED_TRACE(word + " for " + key + " in " + header);
                const std::string stranger(word.size(), 'Q');
                std::string given = header, unknown = header;
                given.replace(header.find(key), key.size(), word);
                unknown.replace(header.find(key), key.size(), stranger);
                std::string expected = readResult(unknown);
                ASSERT_NE(expected, "taken");
                for (size_t at; (at = expected.find(stranger)) != std::string::npos;) {
                    expected.replace(at, stranger.size(), word);
                }
                EXPECT_EQ(readResult(given), expected);
            }
        }
    }
}

// Every word of a PPM and of a PAM header in turn grown to twice the
// header's bound, and every gap between two words in turn filled with as
// much comment and as many blanks: refused, saying which bound broke,
// having read no further than one byte past the bound.
TEST(PnmHeaderTest, AHeaderThatBreaksABoundIsRefusedAsSoonAsItDoes) {
    const std::vector<std::vector<std::string>> headers = {
        {"P6", "5", "3", "255"},
        {"P7", "WIDTH", "2", "HEIGHT", "1", "DEPTH", "3", "MAXVAL", "255", "TUPLTYPE", "RGB",
         "ENDHDR"},
    };
    const size_t overlong = 2 * size_t(kLongestPnmHeader);
    const std::string wordFault = "unsupported or damaged header: a word of more than " +
                                  std::to_string(kLongestPnmWord) + " characters";
    const std::string headerFault = "unsupported or damaged header: no end within its first " +
                                    std::to_string(kLongestPnmHeader) + " bytes";
    struct Way {
        const char* name;
        std::string before;  // the word at `at` follows
        std::string after;   // and this
        const std::string* fault;
    };
    const Way ways[] = {
        {"the word grown", "", std::string(overlong, '7'), &wordFault},
        {"a comment before it", "#" + std::string(overlong, 'c') + "\n", "", &headerFault},
        {"blanks before it", std::string(overlong, '\n'), "", &headerFault},
    };
    for (const std::vector<std::string>& words : headers) {
        for (size_t at = 0; at < words.size(); ++at) {
            for (const Way& way : ways) {
                SCOPED_TRACE(words[0] + ": " + way.name + ", word " + std::to_string(at));
                std::string bytes;
                size_t start = 0;
                for (size_t i = 0; i < words.size(); ++i) {
                    if (i > 0) bytes += ' ';
                    if (i == at) start = bytes.size();
                    bytes += i == at ? way.before + words[i] + way.after : words[i];
                }
                const File file = fileOf(bytes + "\n");
                PnmHeader header;
                std::string error;
                EXPECT_FALSE(readPnmHeader(file.get(), header, error));
                // No magic number is read: the file is no frame file.
                EXPECT_EQ(error, at == 0 ? "not a PPM or PAM file" : *way.fault);
                const size_t bound = way.fault == &wordFault ? start + kLongestPnmWord + 1
                                                             : size_t(kLongestPnmHeader);
                EXPECT_LE(std::ftell(file.get()), long(bound));
            }
        }
    }
}

TEST(PnmHeaderTest, SaysWhatIsWrongWithAHeaderWithinItsBounds) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    const std::string tooLongType = "unsupported or damaged header: a tuple type of more than " +
                                    std::to_string(kLongestPnmWord) + " characters";
    const Case cases[] = {
        {"", "empty file"},
        {"  # only a comment\n", "empty file"},
        {"P5\n2 2\n255\n", "not a PPM or PAM file"},
        {"P6x 2 2 255\n", "not a PPM or PAM file"},
        {"P6\n2 2\n70000\n", "unsupported or damaged header"},
        {"P6\n0000000002 2 255\n", "unsupported or damaged header"},
        {"P6\n2 2", "unsupported or damaged header"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n", "unsupported or damaged header"},
        {"P7\nWIDTH 1\nHEIGHT 1\nCOLOURS 3\nMAXVAL 255\nENDHDR\n", "unsupported or damaged header"},
        {"P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\n", "unsupported or damaged header"},
        {"P6\n20000 20000\n255\n", "unsupported or damaged header"},
        // A key is a whole word: a NUL byte is no word's end.
        {std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR") + '\0' + "\n",
         "unsupported or damaged header"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE\nENDHDR\n",
         "unsupported or damaged header"},
        {"P7\nTUPLTYPE " + std::string(40, 'x') + " " + std::string(24, 'y') + "\nENDHDR\n",
         tooLongType.c_str()},
        {"P7\nTUPLTYPE " + std::string(32, 'x') + "\nTUPLTYPE " + std::string(32, 'y') +
             "\nENDHDR\n",
         tooLongType.c_str()},
        {"P7\nTUPLTYPE RGB" + std::string(kLongestPnmWord, ' ') + "X\nENDHDR\n",
         tooLongType.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const File file = fileOf(c.bytes);
        PnmHeader header;
        std::string error;
        EXPECT_FALSE(readPnmHeader(file.get(), header, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace lumora
