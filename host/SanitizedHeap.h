#pragma once

// LUMORA_SANITIZED_HEAP is 1 in builds whose heap a sanitizer checks
// (address or memory): code that would map memory past the heap keeps to
// it there, and tests skip what the sanitizer's shadow memory cannot take.
#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define LUMORA_SANITIZED_HEAP 1
#endif
#endif
#ifndef LUMORA_SANITIZED_HEAP
#define LUMORA_SANITIZED_HEAP 0
#endif

// LUMORA_THREAD_SANITIZER is 1 in builds under ThreadSanitizer, which, too,
// maps shadow memory that a limit on the process's memory cannot take.
#if defined(__SANITIZE_THREAD__)
#define LUMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_THREAD_SANITIZER 1
#endif
#endif
#ifndef LUMORA_THREAD_SANITIZER
#define LUMORA_THREAD_SANITIZER 0
#endif
