/*
 * Lists this process's threads from /proc/self/task, with start time and nice value, and sets the
 * nice value of one thread. A thread can end between any two steps, so a failed read drops that
 * thread from the list and the scan goes on. If the folder cannot be opened, the list is empty.
 */
#include "platform/ThreadNiceValues.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumora {

namespace {

constexpr int kHighestNice = -20;
constexpr int kLowestNice = 19;

// Field 22 of /proc/self/task/<id>/stat. The command name (field 2) may hold
// blanks and parentheses, so fields are counted from its closing ')'.
bool readStartTime(int64_t threadId, uint64_t& startTime) {
    const std::string path = "/proc/self/task/" + std::to_string(threadId) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    char line[1024];
    const size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = '\0';
    const char* field = std::strrchr(line, ')');
    if (field == nullptr) return false;
    // Each pass moves to the blank before the next field: number 2 ends before field 3, number 21
    // before field 22.
    for (int number = 2; number < 22; ++number) {
        field = std::strchr(field + 1, ' ');
        if (field == nullptr) return false;
    }
    char* end = nullptr;
    startTime = std::strtoull(field + 1, &end, 10);
    return end != field + 1;
}

bool readNice(int64_t threadId, int& nice) {
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, id_t(threadId));
    if (value == -1 && errno != 0) return false;
    nice = value;
    return true;
}

}  // namespace

std::vector<ThreadNice> readProcessThreadNices() {
    std::vector<ThreadNice> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return threads;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long long id = std::strtoll(entry->d_name, &end, 10);
        // Skips . and .., which are not thread ids.
        if (end == entry->d_name || *end != '\0' || id <= 0) continue;
        ThreadNice thread;
        thread.threadId = id;
        if (readStartTime(id, thread.startTime) && readNice(id, thread.nice)) {
            threads.push_back(thread);
        }
    }
    closedir(tasks);
    return threads;
}

bool setThreadNice(int64_t threadId, int nice) {
    // A shifted value may leave the range: 25 becomes 19, -25 becomes -20.
    if (nice < kHighestNice) nice = kHighestNice;
    if (nice > kLowestNice) nice = kLowestNice;
    // On Linux PRIO_PROCESS with a thread id addresses that one thread.
    return setpriority(PRIO_PROCESS, id_t(threadId), nice) == 0;
}

}  // namespace lumora
