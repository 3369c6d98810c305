#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// One thread of this process with its nice value. Thread ids are reused
// quickly, so a thread is known by its id together with its start time.
struct ThreadNice {
    int64_t threadId = 0;
    uint64_t startTime = 0;  // clock ticks after boot
    int nice = 0;
};

// The threads of this process (from /proc/self/task) with their nice values.
// Threads that end while the list is read are left out.
std::vector<ThreadNice> readProcessThreadNices();

// Sets the nice value of one thread of this process, clamped to -20..19.
// False when the thread is gone or the system refused (raising needs
// privileges).
bool setThreadNice(int64_t threadId, int nice);

}  // namespace lumora
