// The header of a PPM or PAM frame file: every header the readers took is
// still taken, and one that breaks a header's bounds is refused as soon as
// it does, wherever in the header it breaks it.

#include "host/PnmHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    const std::string longestWord(kLongestPnmWord, 'T');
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
        {"a tuple type of the longest word",
         "P7 WIDTH 1 HEIGHT 1 DEPTH 3 MAXVAL 255 TUPLTYPE " + longestWord + " ENDHDR\n",
         {1, 1, 3, 255}},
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
