#pragma once

#include <cstdint>

namespace lumora {

// Row kernels of the noise analysis. Each dispatched member gives the same
// result as its reference in namespace scalar on every SIMD path.

// True when every one of the n values is a finite number.
bool rowAllFinite(const float* a, int64_t n);

// Copies, in order, the values of a that are smaller than x (rowKeepBelow)
// or not smaller than x (rowKeepAtOrAbove) to d and returns how many. d has
// room for n values; it may be a itself (the kept values move to its start).
int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n);
int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n);

namespace scalar {
bool rowAllFinite(const float* a, int64_t n);
int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n);
int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n);
}  // namespace scalar

namespace avx2 {
// n a multiple of 8.
bool rowAllFinite(const float* a, int64_t n);
int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n);
int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n);
}  // namespace avx2

}  // namespace lumora
