#include "platform/ProcessPriorityClass.h"

#include <sys/resource.h>

#include <atomic>

namespace lumora {

namespace {

std::atomic<ProcessPriorityClass> currentClass{ProcessPriorityClass::normal};

int niceValueOf(ProcessPriorityClass priorityClass) {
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

}  // namespace

ProcessPriorityClass processPriorityClass() {
    return currentClass.load();
}

bool setProcessPriorityClass(ProcessPriorityClass priorityClass) {
    currentClass.store(priorityClass);
    // With PRIO_PROCESS and 0, Linux changes the calling thread only.
    return setpriority(PRIO_PROCESS, 0, niceValueOf(priorityClass)) == 0;
}

}  // namespace lumora
