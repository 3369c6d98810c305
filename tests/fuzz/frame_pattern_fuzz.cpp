// libFuzzer target: a frame pattern's field and the names it makes. The
// input is a frame number (four bytes) and the pattern's text. Whatever the
// width the digits ask for, a name is never longer than the pattern with
// the widest field, the heap holds no more than a few such names, and
// where the field is narrower than that the name is the one printf makes.
// A pattern with a field is never said to make one name, and one whose
// field is as wide as the cap is refused as longer than a path can be.
// Names are made whole before a command judges them as patterns: the name
// set takes any text, a field cut short included, without a throw.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/FrameNameSet.h"
#include "host/FramePattern.h"
#include "tests/fuzz/FuzzMemoryBound.h"

namespace {

void require(bool condition, const char* what, const std::string& pattern) {
    if (condition) return;
    std::fprintf(stderr, "%s: %s\n", what, pattern.substr(0, 200).c_str());
    std::abort();
}

// The name as printf makes it, for a field narrow enough to print.
std::string printed(const std::string& pattern, int32_t number) {
    const int length = std::snprintf(nullptr, 0, pattern.c_str(), int(number));
    if (length < 0) return "(printf failed)";
    std::vector<char> text(size_t(length) + 1);
    std::snprintf(text.data(), text.size(), pattern.c_str(), int(number));
    return std::string(text.data(), size_t(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    static lumora::fuzz::HeapPeak heap;
    if (size < 4) return 0;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) bits = bits << 8 | data[i];
    const int32_t number = int32_t(bits);
    const std::string pattern(reinterpret_cast<const char*>(data) + 4, size - 4);
    const int32_t first = number < 0 ? 0 : number;

    heap.begin();
    const std::string name = numberedPath(pattern, number);
    const std::string fault = framePatternFault(pattern, first);
    const FrameField field = frameField(pattern);
    // The pattern, a name, the fault's few names and their copies.
    heap.require(int64_t(16 * (pattern.size() + kWidestFrameField) + 65536), "a pattern's names");

    const FrameNameSet names = FrameNameSet::frames(pattern, first);
    require(names.numbered() == (field.start != std::string::npos), "a field lost or invented",
            pattern);
    require(name.size() <= pattern.size() + kWidestFrameField, "a name beyond the cap", pattern);
    require(field.width <= kWidestFrameField, "a width beyond the cap", pattern);
    const bool oneName = fault == "its names would not differ from frame to frame";
    require(oneName == (fault.find("longer") == std::string::npos && !fault.empty()),
            "an unknown fault", pattern);
    require(!oneName || conversionStart(pattern) == std::string::npos,
            "a pattern with a field said to make one name", pattern);
    if (field.start != std::string::npos && field.width == kWidestFrameField) {
        require(fault == "its names would be longer than a path can be",
                "a field as wide as the cap taken", pattern);
    }
    // printf reads no '\0' and no other conversion: only frame patterns.
    if (isFramePattern(pattern) && pattern.find('\0') == std::string::npos &&
        field.width < kWidestFrameField) {
        require(name == printed(pattern, number), "a name printf spells otherwise", pattern);
    }
    return 0;
}
