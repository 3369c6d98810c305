#include "plugin/HostAllocatorHook.h"

#include <atomic>

#include "engine/foundation/Malloc.h"

namespace lumora {

namespace {

std::atomic<IACFMalloc*> hostAllocator{nullptr};

// The engine must never see an exception from the host: failures become null.
void* allocateFromHost(uint64_t bytes) {
    IACFMalloc* allocator = hostAllocator.load();
    if (allocator == nullptr) return nullptr;
    try {
        return allocator->alloc(bytes);
    } catch (...) {
        return nullptr;
    }
}

void freeToHost(void* block) {
    IACFMalloc* allocator = hostAllocator.load();
    if (allocator == nullptr) return;
    try {
        allocator->free(block);
    } catch (...) {
    }
}

// A host that unloads the library without shutting it down still gets its
// reference back.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() { releaseHostAllocator(); }
} releaseAtUnload;

}  // namespace

void holdHostAllocator(IACFUnknown* host) {
    if (hostAllocator.load() != nullptr) return;
    void* allocator = nullptr;
    try {
        if (acfFailed(host->queryInterface(IID_IACFMalloc, &allocator))) return;
    } catch (...) {
        return;
    }
    if (allocator == nullptr) return;
    hostAllocator.store(static_cast<IACFMalloc*>(allocator));
    setHostAllocator(allocateFromHost, freeToHost);
}

void releaseHostAllocator() {
    if (IACFMalloc* allocator = hostAllocator.exchange(nullptr)) allocator->release();
}

bool holdsHostAllocator() {
    return hostAllocator.load() != nullptr;
}

}  // namespace lumora
