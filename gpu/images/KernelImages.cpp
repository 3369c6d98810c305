#include "gpu/images/KernelImages.h"

namespace lumora {

int selectCudaImage(const KernelImageList& list, int major, int minor) {
    int chosen = -1;
    uint32_t chosenMinor = 0;
    for (size_t i = 0; i < list.count; ++i) {
        const uint32_t code = list.entries[i].code;
        const uint32_t imageMajor = code / 10, imageMinor = code % 10;
        if (major < 0 || minor < 0 || imageMajor != uint32_t(major) || imageMinor > uint32_t(minor))
            continue;
        if (chosen < 0 || imageMinor > chosenMinor) {
            chosen = int(i);
            chosenMinor = imageMinor;
        }
    }
    return chosen;
}

}  // namespace lumora
