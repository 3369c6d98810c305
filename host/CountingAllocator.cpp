#include "host/CountingAllocator.h"

#include <cstdlib>

namespace lumora {

CountingAllocator::~CountingAllocator() {
    for (auto& entry : live_) std::free(entry.first);
}

void* CountingAllocator::alloc(uint64_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    live_[block] = size;
    ++allocations_;
    outstandingBytes_ += int64_t(size);
    return block;
}

void CountingAllocator::free(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = live_.find(block);
    if (found == live_.end()) {
        ++foreignFrees_;
        return;
    }
    outstandingBytes_ -= int64_t(found->second);
    ++frees_;
    live_.erase(found);
    std::free(block);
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
