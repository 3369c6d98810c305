#include "profiles/WildcardMatch.h"

#include <cctype>

namespace lumora {

namespace {

bool sameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// Greedy match with one backtracking point: the last '*' seen.
bool matchesGlob(const std::string& name, const std::string& pattern) {
    size_t n = 0;
    size_t p = 0;
    size_t starPattern = std::string::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || sameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starPattern != std::string::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool matchesWildcard(const std::string& name, const std::string& pattern) {
    if (matchesGlob(name, pattern)) return true;
    const size_t length = pattern.size();
    if (length >= 2 && pattern.compare(length - 2, 2, ".*") == 0) {
        return matchesGlob(name, pattern.substr(0, length - 2));
    }
    return false;
}

}  // namespace lumora
