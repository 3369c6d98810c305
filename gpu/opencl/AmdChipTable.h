#pragma once

#include <cstdint>

namespace lumora {

// Family and number of an AMD chip, found by the chip's code name anywhere
// in the device name; {0, 0} for a chip the table does not know. Families 3
// and above are the GCN chips.
struct AmdChip {
    int32_t family;
    int32_t chipNumber;
};

AmdChip findAmdChip(const char* deviceName);

constexpr int32_t kFirstGcnFamily = 3;

}  // namespace lumora
