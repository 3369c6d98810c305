/*
 * Passes requests to malloc and free, except that a planned test failure makes an allocation
 * return null before malloc is reached.
 */
#include "platform/HeapMemory.h"

#include <cstdlib>

#include "platform/InjectedFailures.h"

namespace lumora {

namespace {

InjectedFailures heapFailures;

}  // namespace

void* heapAllocate(uint64_t bytes) {
    if (heapFailures.take()) {
        return nullptr;
    }
    return std::malloc(bytes);
}

void heapFree(void* block) {
    std::free(block);
}

void setHeapFailuresForTesting(int64_t count) {
    heapFailures.set(count);
}

}  // namespace lumora
