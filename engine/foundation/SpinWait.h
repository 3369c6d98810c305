#pragma once

#include <chrono>
#include <thread>

namespace lumora {

// Tells the processor that this thread is spinning on memory another thread
// writes, so that the spin costs less power and its sibling more time.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Watches ready() for up to watchFor: pausing for the first pauseFor, then
// giving the processor to others between looks, since on a busy machine the
// thread that makes ready() true may need it. True once ready() is.
template <class Ready>
bool watchFor(std::chrono::microseconds pauseFor, std::chrono::microseconds watchFor, Ready ready) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned looks = 0;; ++looks) {
        if (ready()) return true;
        if (looks % 16 != 15) {
            spinPause();
            continue;
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= watchFor) return false;
        if (waited >= pauseFor) std::this_thread::yield();
    }
}

}  // namespace lumora
