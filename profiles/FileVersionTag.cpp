/*
 * Finds a version by comparing three raw bytes, so tag needs no terminating zero.
 */
#include "profiles/FileVersionTag.h"

#include <cstring>

namespace lumora {

int lookupFileVersion(const uint8_t* tag) {
    for (int i = 0; i < 9; ++i) {
        if (std::memcmp(tag, fileVersionTags[i].tag, 3) == 0) return i;
    }
    return -1;
}

}  // namespace lumora
