#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumora {

// What the header of a PPM (P6) or PAM (P7) file declares.
struct PnmHeader {
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 3;
    int64_t maxval = 0;
};

// The most a header may hold. Its words are a few characters (the longest
// a tuple type such as RGB_ALPHA or a number of ten digits), and so is a
// PAM's whole tuple type; the whole header a few lines, comments and blanks
// included. A file that breaks a bound is refused as soon as it does:
// neither the time nor the memory a header takes grows with the file.
constexpr size_t kLongestPnmWord = 64;
constexpr int64_t kLongestPnmHeader = 64 * 1024;

// Reads the header at the file's position, and the one blank after its last
// word. False, with error saying what was wrong ("empty file", "not a PPM or
// PAM file", "unsupported or damaged header" and why), when the file holds
// no such header or its read failed (the caller tells that by ferror). A
// PAM that gives a tuple type other than RGB or RGB_ALPHA is refused naming
// it: its samples are no red, green and blue.
// Holds its words in place: it allocates nothing for them.
bool readPnmHeader(std::FILE* file, PnmHeader& header, std::string& error);

}  // namespace lumora
