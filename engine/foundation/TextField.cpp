#include "engine/foundation/TextField.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumora {

namespace {

bool isContinuationByte(char c) {
    return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

size_t utf8FittingLength(const char* text, size_t length, size_t capacity) {
    if (text == nullptr) return 0;
    size_t n = std::min(length, capacity);
    if (n < length) {
        while (n > 0 && isContinuationByte(text[n])) --n;
    }
    return n;
}

void copyUtf8TextField(const char* text, size_t length, char* field, size_t fieldSize) {
    if (field == nullptr || fieldSize == 0) return;
    std::memset(field, 0, fieldSize);
    const size_t n = utf8FittingLength(text, length, fieldSize - 1);
    if (n > 0) std::memcpy(field, text, n);
}

}  // namespace lumora
