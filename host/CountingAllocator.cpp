#include "host/CountingAllocator.h"

#include "host/LargePageAllocator.h"

namespace lumora {

CountingAllocator::~CountingAllocator() {
    for (auto& entry : live_) freeLargePageBlock(entry.first, entry.second);
}

void* CountingAllocator::alloc(uint64_t size) {
    // The library's frame buffers are large: on large pages their first
    // touch and their release cost a fraction.
    void* block = allocateLargePageBlock(size_t(size));
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    live_[block] = size;
    ++allocations_;
    outstandingBytes_ += int64_t(size);
    return block;
}

void CountingAllocator::free(void* block) {
    uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = live_.find(block);
        if (found == live_.end()) {
            ++foreignFrees_;
            return;
        }
        size = found->second;
        outstandingBytes_ -= int64_t(size);
        ++frees_;
        live_.erase(found);
    }
    freeLargePageBlock(block, size_t(size));
}

int64_t CountingAllocator::allocations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocations_;
}

int64_t CountingAllocator::frees() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frees_;
}

int64_t CountingAllocator::outstandingBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outstandingBytes_;
}

int64_t CountingAllocator::foreignFrees() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return foreignFrees_;
}

}  // namespace lumora
