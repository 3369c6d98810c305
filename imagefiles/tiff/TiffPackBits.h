#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// PackBits (TIFF 6.0) kernels on plain buffers.

// Decodes from *src (srcCount bytes left) into dst until dstCount bytes are
// written or the source is used up; advances *src and srcCount. A run or a
// literal that reaches past dstCount is cut at the end of dst (a literal's
// remaining bytes are consumed with it); nothing is read past srcCount.
// Returns the number of bytes still missing from dst (0 when it was filled).
int64_t packBitsDecode(const uint8_t** src, int64_t* srcCount, uint8_t* dst, int64_t dstCount);

// Appends the encoding of n bytes to out: runs of 2 to 128 equal bytes as a
// count byte and the value, literal stretches of up to 128 bytes as a count
// byte and the bytes; a run of two that follows a literal joins it.
void packBitsEncode(const uint8_t* src, int64_t n, std::vector<uint8_t>& out);

}  // namespace lumora
