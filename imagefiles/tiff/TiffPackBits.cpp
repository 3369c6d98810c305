/*
 * Packs and unpacks bytes as a series of count bytes, each followed by literal bytes or by one
 * value to repeat. Decoding works through caller-held pointers and counts, so it can be resumed on
 * the remaining input. Encoding measures the run at each position and then either emits it or adds
 * its bytes to an open literal, whose count byte is updated as it grows.
 */
#include "imagefiles/tiff/TiffPackBits.h"

#include <algorithm>
#include <cstring>

namespace lumora {

int64_t packBitsDecode(const uint8_t** src, int64_t* srcCount, uint8_t* dst, int64_t dstCount) {
    const uint8_t* in = *src;
    int64_t left = *srcCount;
    while (left > 0 && dstCount > 0) {
        // The count is signed: 2 means three literal bytes follow, and 254 reads as -2, so the
        // next byte is repeated 1 + 2 = 3 times. -128 produces nothing.
        int n = static_cast<int8_t>(*in++);
        --left;
        if (n >= 0) {
            int64_t literal = std::min<int64_t>(n + 1, left);
            int64_t copied = std::min(literal, dstCount);
            std::memcpy(dst, in, static_cast<size_t>(copied));
            dst += copied;
            dstCount -= copied;
            in += literal;
            left -= literal;
        } else if (n != -128 && left > 0) {
            int64_t run = std::min<int64_t>(1 - n, dstCount);
            std::memset(dst, *in++, static_cast<size_t>(run));
            --left;
            dst += run;
            dstCount -= run;
        }
    }
    *src = in;
    *srcCount = left;
    return dstCount;
}

namespace {

// The cap of 128 keeps the count byte at 1 - 128 = -127 or above, clear of the -128 that the
// decoder skips.
int64_t runLength(const uint8_t* src, int64_t n, int64_t at) {
    int64_t length = 1;
    while (at + length < n && length < 128 && src[at + length] == src[at]) ++length;
    return length;
}

}  // namespace

void packBitsEncode(const uint8_t* src, int64_t n, std::vector<uint8_t>& out) {
    size_t literalHead = 0;  // position of the open literal's count byte
    int literalLength = 0;   // 0: no literal open
    int64_t at = 0;
    while (at < n) {
        int64_t run = runLength(src, n, at);
        // Two more bytes fit only up to 126, since a literal holds 128. For A B B C, joining gives
        // 3 A B B C, five bytes; a separate run would take six.
        bool joinsLiteral = run == 2 && literalLength > 0 && literalLength <= 126;
        if (run >= 2 && !joinsLiteral) {
            out.push_back(static_cast<uint8_t>(1 - run));
            out.push_back(src[at]);
            literalLength = 0;
            at += run;
            continue;
        }
        int64_t take = joinsLiteral ? 2 : 1;
        for (int64_t i = 0; i < take; ++i) {
            if (literalLength == 0 || literalLength == 128) {
                literalHead = out.size();
                out.push_back(0);
                literalLength = 0;
            }
            out.push_back(src[at++]);
            // Stores the length before the increment, which is the new length minus one, as the
            // decoder expects. The count is thus valid after every byte.
            out[literalHead] = static_cast<uint8_t>(literalLength++);
        }
    }
}

}  // namespace lumora
