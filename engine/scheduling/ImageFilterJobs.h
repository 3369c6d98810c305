#pragma once

#include <cstdint>

#include "engine/FilterSettings.h"

namespace lumora {

// Images and frames narrower or lower than this are copied, not filtered.
constexpr int64_t kMinimumFilterSize = 40;

// Tile size of every spatial tile tree.
constexpr int64_t kSpatialTileSize = 96;

// Margin around the spatial tiles: the very low frequency band needs more
// context than the three finer ones.
inline int64_t spatialTileBorder(const FilterSettings& settings) {
    return settings.veryLowFrequency != 0 ? 32 : 16;
}

}  // namespace lumora
