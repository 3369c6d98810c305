#pragma once

#include <cstdint>

namespace lumora {

// Sequentially consistent fetch-and-add; returns the old value.
inline int64_t atomicAdd(int64_t* counter, int64_t n) {
    return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST);
}

// The operating system's id of the calling thread.
uint32_t currentThreadId();

}  // namespace lumora
