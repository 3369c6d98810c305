#include "engine/foundation/Hash.h"

namespace lumora {

namespace {

uint32_t loadLittleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One folding step of hashString: mixes a 16-bit pair into the next word.
uint32_t foldStep(uint32_t x, uint32_t carry) {
    return x + ((x & 0xFF) << 8) + (carry >> 8);
}

}  // namespace

uint32_t hashBytes(const void* data, uint64_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t a = 0x8BF53910u;
    uint32_t b = 0x2C90FB3Du;
    for (uint64_t group = 0; group < size / 8; ++group, p += 8) {
        b += loadLittleEndian32(p + 4);
        a += loadLittleEndian32(p) + b;
        a = a * 65537u + (b >> 16);
        b = (b + a) * 65537u + (a >> 16);
    }
    for (uint64_t i = 0; i < size % 8; ++i) {
        a = (a + b + p[i]) * 65537u + (b >> 16);
        b = (b + a) * 65537u + (a >> 16);
    }
    return a + b;
}

uint32_t hashString(const char* text) {
    uint32_t h = 0xB7BEE9u;
    if (text == nullptr) return h;
    for (const auto* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        h += *c;
        if (h == 0) h = 100;  // keeps the fold below from sticking at zero
        const uint32_t lo = h & 0xFFFF;
        const uint32_t hi = h >> 16;
        const uint32_t u = foldStep(lo + hi, lo);
        const uint32_t v = foldStep(lo + u, u);
        const uint32_t w = foldStep(u + v, v);
        h = (v << 16) + w;
    }
    return h;
}

}  // namespace lumora
