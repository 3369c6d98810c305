#include "platform/GlobalMemory.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "platform/InjectedFailures.h"

namespace lumora {

namespace {

InjectedFailures globalFailures;

// The mapping's length is kept in front of the block, since the free call
// gets only the block. 64 bytes keep the block cache-line aligned.
constexpr uint64_t kPrefixBytes = 64;

static_assert(sizeof(size_t) == sizeof(uint64_t), "64-bit build");

}  // namespace

void* globalAllocate(uint64_t bytes) {
    if (globalFailures.take() || bytes > UINT64_MAX - kPrefixBytes) {
        return nullptr;
    }
    const uint64_t length = bytes + kPrefixBytes;
    void* mapping =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    *static_cast<uint64_t*>(mapping) = length;
    return static_cast<char*>(mapping) + kPrefixBytes;
}

void globalFree(void* block) {
    char* mapping = static_cast<char*>(block) - kPrefixBytes;
    munmap(mapping, size_t(*reinterpret_cast<uint64_t*>(mapping)));
}

void setGlobalMemoryFailuresForTesting(int64_t count) {
    globalFailures.set(count);
}

}  // namespace lumora
