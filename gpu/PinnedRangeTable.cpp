#include "gpu/PinnedRangeTable.h"

#include <mutex>

namespace lumora {

bool PinnedRangeTable::add(const PinnedRange& range) {
    std::lock_guard<PXCriticalSection> guard(lock_);
    if (ranges_.size() >= size_t(kCapacity)) return false;
    ranges_.push_back(range);
    return true;
}

bool PinnedRangeTable::removeStartingAt(const void* host, PinnedRange* removed) {
    std::lock_guard<PXCriticalSection> guard(lock_);
    for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
        if (it->host == host) {
            *removed = *it;
            ranges_.erase(it);
            return true;
        }
    }
    return false;
}

bool PinnedRangeTable::findCovering(const void* host, uint64_t bytes, PinnedRange* found) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(host);
    std::lock_guard<PXCriticalSection> guard(lock_);
    for (const PinnedRange& range : ranges_) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(range.host);
        // Written so that no sum can wrap: start within the range, and the
        // bytes within what is left of it.
        if (start >= first && start - first < range.size && bytes <= range.size - (start - first)) {
            *found = range;
            return true;
        }
    }
    return false;
}

std::vector<PinnedRange> PinnedRangeTable::takeAll() {
    std::lock_guard<PXCriticalSection> guard(lock_);
    std::vector<PinnedRange> all;
    all.swap(ranges_);
    return all;
}

int PinnedRangeTable::count() {
    std::lock_guard<PXCriticalSection> guard(lock_);
    return int(ranges_.size());
}

uint64_t rectangleSpan(uint64_t width, uint64_t height, uint64_t pitch) {
    if (width == 0 || height == 0) return 0;
    return (height - 1) * pitch + width;
}

}  // namespace lumora
