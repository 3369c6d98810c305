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

void copyUtf8TextField(const char* text, size_t length, char* field, size_t fieldSize) {
    if (field == nullptr || fieldSize == 0) return;
    std::memset(field, 0, fieldSize);
    if (text == nullptr) return;
    size_t n = std::min(length, fieldSize - 1);
    if (n < length) {
        while (n > 0 && isContinuationByte(text[n])) --n;
    }
    std::memcpy(field, text, n);
}

}  // namespace lumora
