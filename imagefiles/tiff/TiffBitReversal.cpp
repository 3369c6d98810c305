#include "imagefiles/tiff/TiffBitReversal.h"

namespace lumora {

namespace {

constexpr std::array<uint8_t, 256> makeBitReversalTable() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (i & (1 << bit)) reversed |= 0x80 >> bit;
        table[i] = static_cast<uint8_t>(reversed);
    }
    return table;
}

}  // namespace

const std::array<uint8_t, 256> bitReversalTable = makeBitReversalTable();

void reverseBits(uint8_t* bytes, int64_t n) {
    for (int64_t i = 0; i < n; ++i) bytes[i] = bitReversalTable[bytes[i]];
}

}  // namespace lumora
