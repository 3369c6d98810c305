#include "imagefiles/JpegMarkerList.h"

#include <cstdio>
#include <cstring>

#include "engine/foundation/Malloc.h"

namespace lumora {

void JpegMarkerList::clear() {
    for (JpegMarker& marker : entries) {
        if (marker.data) Free(marker.data);
        marker = JpegMarker{};
    }
    count = 0;
}

bool JpegMarkerList::append(uint8_t code, const uint8_t* payload, uint32_t length) {
    if (count >= kCapacity) return false;
    // The reader must be able to report exhausted memory instead of waiting
    // for it, so the copy is allowed to fail (an empty payload still gets a block).
    auto* copy = static_cast<uint8_t*>(Malloc(length > 0 ? length : 1, kMallocMayFail));
    if (!copy) return false;
    if (length > 0) std::memcpy(copy, payload, length);
    entries[count] = JpegMarker{copy, code, length};
    ++count;
    return true;
}

const JpegMarker* JpegMarkerList::find(uint8_t code) const {
    for (int64_t i = 0; i < count; ++i)
        if (entries[i].code == code) return &entries[i];
    return nullptr;
}

}  // namespace lumora
