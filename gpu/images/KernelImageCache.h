#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/PXCriticalSection.h"
#include "gpu/images/KernelImages.h"

namespace lumora {

// The unpacked images of one kernel set, one slot per entry of its image
// list, each unpacked by the first context that needs it and kept until
// clear. The lock covers the whole lookup, unpacking included, so threads
// that create contexts at the same time unpack each image once.
class KernelImageCache {
public:
    explicit KernelImageCache(const KernelImageList& images);
    KernelImageCache(const KernelImageCache&) = delete;
    KernelImageCache& operator=(const KernelImageCache&) = delete;

    // The unpacked image of entry index and its length; null (length 0) for
    // an index outside the list or an image that does not unpack.
    const uint8_t* image(size_t index, uint64_t* length);
    // Frees every unpacked image.
    void clear();
    // How many images were unpacked so far (tests).
    int unpackCount();

private:
    const KernelImageList images_;
    PXCriticalSection lock_;
    std::vector<std::unique_ptr<uint8_t[]>> slots_;
    int unpackCount_ = 0;
};

}  // namespace lumora
