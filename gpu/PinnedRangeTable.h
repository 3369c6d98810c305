#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/PXCriticalSection.h"

namespace lumora {

// A host range registered with a GPU interface and the driver object that
// stands for it.
struct PinnedRange {
    const uint8_t* host;
    uint64_t handle;
    uint64_t size;
};

// The pinned host ranges of a GPU interface, in pinning order, at most
// kCapacity. Each operation takes the table's own lock for its lookup or
// change only; driver calls happen outside.
class PinnedRangeTable {
public:
    static constexpr int kCapacity = 1024;

    // Appends the range; false (table unchanged) when the table is full.
    bool add(const PinnedRange& range);
    // Removes the range that starts at host (later ones move up); false when
    // no range starts there.
    bool removeStartingAt(const void* host, PinnedRange* removed);
    // The first range that holds all of [host, host + bytes). A copy only
    // partly inside a range is not served by it.
    bool findCovering(const void* host, uint64_t bytes, PinnedRange* found);
    // Empties the table and returns what it held.
    std::vector<PinnedRange> takeAll();
    int count();

private:
    PXCriticalSection lock_;
    std::vector<PinnedRange> ranges_;
};

// The bytes a rectangle of height rows of width bytes spans from its first
// byte, rows pitch bytes apart; 0 for an empty rectangle.
uint64_t rectangleSpan(uint64_t width, uint64_t height, uint64_t pitch);

}  // namespace lumora
