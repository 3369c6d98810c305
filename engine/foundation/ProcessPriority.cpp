#include "engine/foundation/ProcessPriority.h"

#include <cstdint>

#include "platform/ProcessPriorityClass.h"

namespace lumora {

namespace {
// Touched only by the benchmark's thread.
int64_t nestingCount = 0;
ProcessPriorityClass savedClass = ProcessPriorityClass::normal;
}  // namespace

void raiseProcessPriority() {
    if (nestingCount++ != 0) return;
    savedClass = processPriorityClass();
    setProcessPriorityClass(ProcessPriorityClass::high);
}

void restoreProcessPriority() {
    if (nestingCount <= 0) return;
    if (--nestingCount != 0) return;
    if (processPriorityClass() == ProcessPriorityClass::high) setProcessPriorityClass(savedClass);
}

}  // namespace lumora
