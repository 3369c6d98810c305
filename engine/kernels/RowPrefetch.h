#pragma once

#include <cstdint>

namespace lumora {

// Tiles read rows of a frame a frame row apart, a pattern the hardware
// prefetchers do not follow: loops over such rows ask for the row this many
// rows ahead while they work on the current one.
constexpr int64_t kPrefetchRowsAhead = 3;

// Asks for every cache line of bytes bytes from row on. Never faults, so the
// rows past the end of a plane may be named.
inline void prefetchRow(const void* row, int64_t bytes) {
    constexpr int64_t kCacheLine = 64;
    const char* start = static_cast<const char*>(row);
    for (int64_t b = 0; b < bytes; b += kCacheLine) __builtin_prefetch(start + b);
    __builtin_prefetch(start + bytes - 1);
}

}  // namespace lumora
