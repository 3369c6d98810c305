// Part of the tests' fault-injecting build of the plug-in library, never of
// the library users get: when the library is loaded, the memory stacks'
// allocations fail as LUMORA_TEST_MEMORY_STACK_FAILURES asks (a count, or -1
// for every one), so that a pass can be made to fail inside lumora-host.

#include <cstdlib>

#include "engine/foundation/GrowingMemoryStackTesting.h"

namespace lumora {
namespace {

const bool armed = [] {
    const char* count = std::getenv("LUMORA_TEST_MEMORY_STACK_FAILURES");
    if (count == nullptr) return false;
    setMemoryStackAllocationFailuresForTesting(std::strtoll(count, nullptr, 10));
    return true;
}();

}  // namespace
}  // namespace lumora
