#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

class FilterEngine;
class GrowingMemoryStack;
class Image;

// Largest side of the area a profile is measured from and of the noise
// sample it stores: larger areas are cropped to their top-left part, so that
// the oblique line tables hold every measured plane and the profile files
// can always be read back.
constexpr int64_t kMaxProfileAreaSide = 256;
// Smallest side of an area a profile can be built from (one whole block of
// the block statistics).
constexpr int64_t kMinProfileAreaSide = 32;
// Smallest side of an area a profile can be fine-tuned from.
constexpr int64_t kMinFineTuneAreaSide = 16;

// Builds the engine's current profile from an RGB area that shows only
// noise (any sample type, at least 32 x 32; a larger area than 256 x 256 is
// cropped to its top-left 256 x 256 pixels). With resetTables the level
// tables restart from this area as the reference level. False, with the
// profile untouched, when aborted or when the area is too small.
bool buildNoiseProfile(FilterEngine& engine, const Image& area, bool resetTables);

// Rebuilds the engine's current profile from its own noise sample (cropped
// to at most 256 x 256), keeping the level tables. False, with the profile
// untouched, when there is no usable sample (missing, corrupt or under
// 32 x 32) or when aborted; the caller then clears the measurements.
bool rebuildProfileFromSample(FilterEngine& engine);

// Merges one measurement of an area (at least 16 x 16) of another
// brightness into the current profile's level tables with the tables' merge
// mode, saving the undo copy first. False, with the tables unchanged, when
// aborted, when the area is too small or the profile not built.
bool fineTuneProfile(FilterEngine& engine, const Image& area, GrowingMemoryStack& stack);

// Compresses one 8-bit noise-sample plane of n pixels into out (resized to
// the stream). False when the whole stream does not fit into what a profile
// file may hold for a plane.
bool compressSamplePlane(const uint8_t* plane, int64_t n, std::vector<uint8_t>& out);

}  // namespace lumora
