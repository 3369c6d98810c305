#pragma once

#include <cstdint>

namespace lumora {

// Device memory the temporal GPU stage plans per pixel of a tile group.
constexpr uint64_t kTemporalGpuBytesPerPixel = 400;

// Padded pixels one tile group of the temporal GPU stage may cover: the
// frame, or the device budget's share of a context when smaller, but never
// less than one whole padded leaf, so that every leaf fits.
int64_t temporalGroupCapacity(int64_t frameWidth, int64_t frameHeight, uint64_t memoryBudget,
                              uint64_t contextsPerDevice);

}  // namespace lumora
