#pragma once

// The one place that picks the vector path. x86-64 always has SSE2; other
// architectures fall back to the scalar references.
#if defined(__SSE2__) || defined(_M_X64)
#define LUMORA_SIMD_SSE2 1
#else
#define LUMORA_SIMD_SSE2 0
#endif
