/*
 * Takes version and build numbers out of an OpenCL version text by position, reading the version
 * forwards from the prefix and the build backwards from the closing parenthesis.
 */
#include "gpu/opencl/OpenClVersion.h"

#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {

constexpr size_t kPrefixLength = 7;  // "OpenCL "
constexpr size_t kLastDotPosition = 14;
constexpr size_t kLongestMinor = 7;

int decimalAt(const char* text) {
    return int(std::strtol(text, nullptr, 10));
}

}  // namespace

void parseOpenCLVersion(const char* text, int* major, int* minor, int* buildMajor,
                        int* buildMinor) {
    *major = *minor = *buildMajor = *buildMinor = 0;
    if (text == nullptr || std::strncmp(text, "OpenCL ", kPrefixLength) != 0 ||
        text[kPrefixLength] == '\0') {
        return;
    }
    // 0 stands for no dot, as a real one lies past the prefix. In "OpenCL 1.2 " the dot is at 8
    // and the blank at 10.
    size_t dot = 0;
    size_t at = kPrefixLength;
    for (; text[at] != '\0' && text[at] != ' '; ++at) {
        if (text[at] == '.') dot = at;
    }
    if (text[at] == '\0' || dot == 0 || dot > kLastDotPosition || at - dot > kLongestMinor) return;
    *major = decimalAt(text + kPrefixLength);
    *minor = decimalAt(text + dot + 1);

    const size_t length = std::strlen(text);
    if (text[length - 1] != ')') return;
    size_t buildDot = 0;
    for (size_t back = length - 1; back-- > 0;) {
        // Going backwards, the leftmost dot inside the parentheses wins: "(1268.1.5)" gives 1268
        // and 1, as strtol stops at the next dot.
        if (text[back] == '.') buildDot = back;
        if (text[back] == '(') {
            if (buildDot != 0) {
                *buildMajor = decimalAt(text + back + 1);
                *buildMinor = decimalAt(text + buildDot + 1);
            }
            return;
        }
    }
}

int openClVersionCode(const char* text) {
    int major = 0, minor = 0, buildMajor = 0, buildMinor = 0;
    parseOpenCLVersion(text, &major, &minor, &buildMajor, &buildMinor);
    // Version 1.2 gives 102.
    return major * 100 + minor;
}

}  // namespace lumora
