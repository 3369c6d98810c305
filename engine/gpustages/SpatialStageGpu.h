#pragma once

#include <cstdint>

namespace lumora {

// Padded samples the GPU spatial stage processes per tile group:
// min(source area, memoryBudget / 400 / contextsPerDevice), raised to one
// largest padded tile (160 x 160) when smaller. 400 device bytes are
// budgeted per padded sample.
int64_t spatialGroupCapacity(int64_t sourceArea, uint64_t memoryBudget, uint64_t contextsPerDevice);

}  // namespace lumora
