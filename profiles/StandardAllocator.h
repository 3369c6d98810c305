#pragma once

#include <cstdint>

namespace lumora {

// Where a MemFile gets its buffer from.
class BaseAllocator {
public:
    virtual void* allocate(uint64_t size, uint64_t tag) = 0;
    virtual void free(void* block) = 0;
    virtual ~BaseAllocator() = default;
};

// Forwards to the engine's tracked allocator (out-of-memory box and retries).
class StandardAllocator : public BaseAllocator {
public:
    void* allocate(uint64_t size, uint64_t tag) override;
    void free(void* block) override;
};

// The one process-wide instance; it holds no state, so all threads share it.
extern StandardAllocator standardAllocator;

}  // namespace lumora
