#include "profiles/BaseStorage.h"

#include "profiles/ByteScrambler.h"

namespace lumora {

bool BaseStorage::readScrambled(void* dst, int64_t n, uint8_t key) {
    if (!read(dst, n)) return false;
    unscrambleBytes(static_cast<uint8_t*>(dst), n, key);
    return true;
}

bool BaseStorage::readString(char* dst, int64_t capacity) {
    for (int64_t i = 0; i < capacity; ++i) {
        if (!read(dst + i, 1)) return false;
        if (dst[i] == 0) return true;
    }
    return false;
}

}  // namespace lumora
