#pragma once

#include <cstdint>

namespace lumora {

// The library keeps numbers in host order and swaps whatever the file holds
// in the other order; the swap decision (TiffIO::SwapBytes) assumes a
// little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the TIFF library needs a little-endian host");

// Reverse the byte order of one value in place.
void swap16(void* p);
void swap32(void* p);
void swap64(void* p);

// The same for n consecutive values (nothing for n <= 0).
void swapArray16(void* p, int64_t n);
void swapArray32(void* p, int64_t n);
void swapArray64(void* p, int64_t n);

}  // namespace lumora
