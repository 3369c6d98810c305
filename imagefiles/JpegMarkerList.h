#pragma once

#include <cstdint>

namespace lumora {

// One saved JPEG marker segment: APPn (0xE0..0xEF) or COM (0xFE).
struct JpegMarker {
    uint8_t* data = nullptr;  // copy of the payload (Malloc block), owned by the list
    uint8_t code = 0;
    uint32_t length = 0;  // payload bytes
};

// The marker segments saved while reading a JPEG file, in file order.
class JpegMarkerList {
public:
    static constexpr int kCapacity = 32;

    JpegMarkerList() = default;
    ~JpegMarkerList() { clear(); }
    JpegMarkerList(const JpegMarkerList&) = delete;
    JpegMarkerList& operator=(const JpegMarkerList&) = delete;

    // Frees every payload copy and empties all slots.
    void clear();
    // Appends a copy of one payload; false when the list is full or memory
    // ran out.
    bool append(uint8_t code, const uint8_t* payload, uint32_t length);
    // The first entry with that code, or null.
    const JpegMarker* find(uint8_t code) const;

    JpegMarker entries[kCapacity];
    int64_t count = 0;
};

}  // namespace lumora
