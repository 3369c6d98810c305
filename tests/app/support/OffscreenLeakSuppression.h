#pragma once

// Qt 5.15's offscreen platform plugin never deletes the screen and cursor
// objects it makes for each QApplication; LeakSanitizer reports them when a
// test process ends. Only allocations made while Qt creates its platform
// integration are exempted, so leaks of our own code are still reported.
// Include this header in exactly one source file of a test program.

extern "C" {

// Full stacks are needed to see the platform-integration frame: Qt's own
// libraries are built without frame pointers.
const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}
}
