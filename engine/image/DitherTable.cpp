#include "engine/image/DitherTable.h"

namespace lumora {

namespace {

constexpr uint32_t kDitherTableSeed = 0x93F02C74u;
// Successive table entries are ten generator steps apart.
constexpr int kStepsPerEntry = 10;
constexpr float kDitherUnit = 0.00390625f;  // 1/256

}  // namespace

DitherValues buildDitherTable() {
    DitherValues table{};
    uint32_t s = kDitherTableSeed;
    for (float& value : table) {
        for (int step = 0; step < kStepsPerEntry; ++step) s = pseudoRandomStep(s);
        value = static_cast<float>(static_cast<int32_t>(s & 0x7Fu) - 63) * kDitherUnit;
    }
    return table;
}

alignas(16) const DitherValues ditherTable = buildDitherTable();

}  // namespace lumora
