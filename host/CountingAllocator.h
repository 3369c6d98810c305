#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "host/HostObject.h"

namespace lumora {

// The host's memory allocator, counting what the library takes and gives
// back, so that a host can see the books balance once the library is done.
class CountingAllocator final : public HostObject<IACFMalloc> {
public:
    void* alloc(uint64_t size) override;
    void free(void* block) override;

    int64_t allocations() const;
    int64_t frees() const;
    int64_t outstandingBytes() const;
    // Frees of blocks this allocator never handed out.
    int64_t foreignFrees() const;

protected:
    bool answers(const acfUID& iid) const override { return iid == IID_IACFMalloc; }

private:
    ~CountingAllocator() override;

    mutable std::mutex mutex_;
    std::unordered_map<void*, uint64_t> live_;
    int64_t allocations_ = 0;
    int64_t frees_ = 0;
    int64_t outstandingBytes_ = 0;
    int64_t foreignFrees_ = 0;
};

}  // namespace lumora
