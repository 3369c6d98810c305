#include "profiles/StandardAllocator.h"

#include "engine/foundation/Malloc.h"

namespace lumora {

StandardAllocator standardAllocator;

void* StandardAllocator::allocate(uint64_t size, uint64_t tag) {
    return Malloc(int64_t(size), tag);
}

void StandardAllocator::free(void* block) {
    if (block != nullptr) Free(block);
}

}  // namespace lumora
