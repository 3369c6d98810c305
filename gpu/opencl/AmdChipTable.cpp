#include "gpu/opencl/AmdChipTable.h"

#include <cstring>

namespace lumora {

namespace {

struct ChipRow {
    const char* codeName;
    AmdChip chip;
};

// Searched in this order; the first row whose name occurs wins.
constexpr ChipRow kAmdChipTable[] = {
    {"Juniper", {1, 11}},   {"Cypress", {1, 12}}, {"Barts", {2, 22}},    {"Cayman", {2, 23}},
    {"Capeverde", {3, 31}}, {"Bonaire", {3, 32}}, {"Pitcairn", {3, 33}}, {"Tahiti", {3, 34}},
    {"Hainan", {4, 41}},    {"Hawaii", {5, 51}},
};

}  // namespace

AmdChip findAmdChip(const char* deviceName) {
    if (deviceName == nullptr) return {0, 0};
    for (const ChipRow& row : kAmdChipTable) {
        if (std::strstr(deviceName, row.codeName) != nullptr) return row.chip;
    }
    return {0, 0};
}

}  // namespace lumora
