#include "imagefiles/tiff/TiffByteOrder.h"

#include <cstring>

namespace lumora {

void swap16(void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}

void swap32(void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

void swap64(void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

void swapArray16(void* p, int64_t n) {
    auto* bytes = static_cast<unsigned char*>(p);
    for (int64_t i = 0; i < n; ++i) swap16(bytes + 2 * i);
}

void swapArray32(void* p, int64_t n) {
    auto* bytes = static_cast<unsigned char*>(p);
    for (int64_t i = 0; i < n; ++i) swap32(bytes + 4 * i);
}

void swapArray64(void* p, int64_t n) {
    auto* bytes = static_cast<unsigned char*>(p);
    for (int64_t i = 0; i < n; ++i) swap64(bytes + 8 * i);
}

}  // namespace lumora
