#pragma once

// Sanitizer defaults for a program that loads the plug-in library with
// dlopen. Include in exactly one source file of the program.
//
// The plug-in's thread-local variables live in dynamic TLS blocks that
// glibc allocates with malloc on a thread's first access. The AddressSanitizer
// runtime of clang 14 intercepts that access and guesses the block's bounds:
// a block that starts 16 bytes past a page boundary (as small heap chunks
// regularly do) is taken for one of old glibc's, and the 16 bytes in front
// of it, the heap chunk's header, are read as its start and size.
// LeakSanitizer then scans that range at exit and its tracer dies on it
// ("LeakSanitizer has encountered a fatal error"). Without the interception
// the blocks are found as ordinary heap chunks referenced from each thread's
// vector of TLS blocks, so no pointer is lost to the leak check.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_PLUGIN_TLS_SANITIZER_OPTIONS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define LUMORA_PLUGIN_TLS_SANITIZER_OPTIONS 1
#endif

#ifdef LUMORA_PLUGIN_TLS_SANITIZER_OPTIONS
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
