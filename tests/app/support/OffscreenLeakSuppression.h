#pragma once

// Qt 5.15 never deletes the screen and cursor objects its offscreen platform
// plugin makes for each QApplication, and its font database leaves the
// fontconfig configuration it loads behind; LeakSanitizer reports them when
// a test process ends, once for every QApplication made. Only allocations
// made while Qt creates its platform integration or fontconfig loads its
// configuration are exempted, so leaks of our own code are still reported.
// Include this header in exactly one source file of a test program.

extern "C" {

// Full stacks are needed to see those frames: Qt and fontconfig are built
// without frame pointers. The GPU start-up loads OpenCL drivers whose
// thread-local variables live in dynamic TLS blocks: as for the programs
// that load the plug-in (host/PluginTlsSanitizerOptions.h), the runtime must
// not guess those blocks' bounds, or LeakSanitizer's tracer dies on a block
// that happens to start 16 bytes past a page boundary.
const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:intercept_tls_get_addr=0";
}

const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:FcInitLoadConfigAndFonts\n";
}
}
