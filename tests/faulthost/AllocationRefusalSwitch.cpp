// Part of the tests' allocation-refusing build of lumora-host, never of the
// tool users get. LUMORA_TEST_ALLOCATIONS_ALLOWED lets that many allocations
// through and refuses every later one, as memory that runs out at that step
// would; LUMORA_TEST_ALLOCATION_COUNT names a file that receives, when the
// tool ends, how many allocations the run asked for.

#include <cstdio>
#include <cstdlib>

#include "engine/foundation/MallocTesting.h"

namespace lumora {
namespace {

void writeAllocationCount() {
    const char* path = std::getenv("LUMORA_TEST_ALLOCATION_COUNT");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%lld\n", static_cast<long long>(allocationsCountedForTesting()));
        std::fclose(file);
    }
}

const bool armed = [] {
    const char* allowed = std::getenv("LUMORA_TEST_ALLOCATIONS_ALLOWED");
    refuseAllocationsAfterForTesting(allowed != nullptr ? std::strtoll(allowed, nullptr, 10) : -1);
    std::atexit(writeAllocationCount);
    return true;
}();

}  // namespace
}  // namespace lumora
