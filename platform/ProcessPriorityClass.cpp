#include "platform/ProcessPriorityClass.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ThreadNiceValues.h"

namespace lumora {

namespace {

int niceOffsetOf(ProcessPriorityClass priorityClass) {
    switch (priorityClass) {
        case ProcessPriorityClass::idle:
            return 19;
        case ProcessPriorityClass::belowNormal:
            return 10;
        case ProcessPriorityClass::normal:
            return 0;
        case ProcessPriorityClass::aboveNormal:
            return -5;
        case ProcessPriorityClass::high:
            return -10;
    }
    return 0;
}

using ThreadKey = std::pair<int64_t, uint64_t>;  // id, start time

struct PriorityState {
    std::mutex lock;
    ProcessPriorityClass currentClass = ProcessPriorityClass::normal;
    // While a class other than the recorded one is in force: the class and
    // the nice value of every thread at the moment it was left.
    bool recorded = false;
    ProcessPriorityClass recordedClass = ProcessPriorityClass::normal;
    std::map<ThreadKey, int> recordedNices;
};

PriorityState& state() {
    static PriorityState instance;
    return instance;
}

void record(PriorityState& s, const std::vector<ThreadNice>& threads) {
    s.recorded = true;
    s.recordedClass = s.currentClass;
    s.recordedNices.clear();
    for (const ThreadNice& t : threads) s.recordedNices[{t.threadId, t.startTime}] = t.nice;
}

// The nice value a thread has in the recorded class: its recorded value, or
// for a thread started since, its value with the current offset taken off.
int recordedNiceOf(const PriorityState& s, const ThreadNice& t) {
    const auto found = s.recordedNices.find({t.threadId, t.startTime});
    if (found != s.recordedNices.end()) return found->second;
    return t.nice - (niceOffsetOf(s.currentClass) - niceOffsetOf(s.recordedClass));
}

}  // namespace

ProcessPriorityClass processPriorityClass() {
    PriorityState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.currentClass;
}

bool setProcessPriorityClass(ProcessPriorityClass priorityClass) {
    PriorityState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.recorded && priorityClass == s.currentClass) return true;
    const std::vector<ThreadNice> threads = readProcessThreadNices();
    if (!s.recorded) record(s, threads);
    const int shift = niceOffsetOf(priorityClass) - niceOffsetOf(s.recordedClass);
    bool allSet = true;
    for (const ThreadNice& t : threads) {
        const int target = recordedNiceOf(s, t) + shift;
        if (target != t.nice) allSet = setThreadNice(t.threadId, target) && allSet;
    }
    s.currentClass = priorityClass;
    if (priorityClass == s.recordedClass) {
        s.recorded = false;
        s.recordedNices.clear();
    }
    return allSet;
}

}  // namespace lumora
