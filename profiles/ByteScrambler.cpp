/*
 * Scrambles and unscrambles a run of bytes in place; both directions advance the key with the
 * plain byte, so they step through the same key sequence.
 */
#include "profiles/ByteScrambler.h"

namespace lumora {

void scrambleBytes(uint8_t* bytes, int64_t count, uint8_t key) {
    if (key == 0) return;
    uint8_t k = key;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t plain = bytes[i];
        bytes[i] = uint8_t(plain ^ k);
        // The sum wraps at 256: key 0xA7 and plain 0x10 store 0xB7, then k becomes 0xF2.
        k = uint8_t(k + plain + scrambleAddend);
    }
}

void unscrambleBytes(uint8_t* bytes, int64_t count, uint8_t key) {
    if (key == 0) return;
    uint8_t k = key;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t plain = uint8_t(bytes[i] ^ k);
        bytes[i] = plain;
        k = uint8_t(k + plain + scrambleAddend);
    }
}

}  // namespace lumora
