#include "gpu/images/KernelImageCache.h"

#include <mutex>

namespace lumora {

KernelImageCache::KernelImageCache(const KernelImageList& images)
    : images_(images), slots_(images.count) {}

const uint8_t* KernelImageCache::image(size_t index, uint64_t* length) {
    *length = 0;
    if (index >= images_.count) return nullptr;
    std::lock_guard<PXCriticalSection> guard(lock_);
    std::unique_ptr<uint8_t[]>& slot = slots_[index];
    if (slot == nullptr) {
        ++unpackCount_;
        if (!unpackKernelImage(images_.entries[index].image, slot)) return nullptr;
    }
    *length = packedImageUnpackedSize(images_.entries[index].image);
    return slot.get();
}

void KernelImageCache::clear() {
    std::lock_guard<PXCriticalSection> guard(lock_);
    for (auto& slot : slots_) slot.reset();
}

int KernelImageCache::unpackCount() {
    std::lock_guard<PXCriticalSection> guard(lock_);
    return unpackCount_;
}

}  // namespace lumora
