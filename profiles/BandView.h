#pragma once

#include <cstdint>

namespace lumora {

class FilterEngine;
class GrowingMemoryStack;
class Image;
class TileTree;

// Smallest side of an image the band view renders.
constexpr int64_t kMinBandViewSide = 40;
// Tile border of the band view's tile tree.
constexpr int64_t kBandViewTileBorder = 16;

// Renders what one channel (0..2) of the engine's current profile's colour
// model holds in its high, mid and low frequency band as planes 0, 1, 2 of
// out (re)created as an 8-bit three-plane image of the input's size; a band
// value v is shown as 4 v + 127.5. Runs on the calling thread plus
// cpuThreadCount - 1 workers over a tile tree. False without touching out
// for an image narrower or lower than 40 pixels, one without pixels, a
// single-buffer picture with channel > 0, a channel outside 0..2 or an
// engine without a profile; otherwise true when every tile was done and
// false when aborted (the tiles done stay in out).
bool renderBandView(FilterEngine& engine, const Image& image, int channel, Image& out);

// One participant of the band view: takes leaves of tree until none is left
// and writes their cores into out. False when the engine is aborted.
bool renderBandViewTiles(FilterEngine& engine, const Image& image, int channel, Image& out,
                         TileTree& tree, GrowingMemoryStack& stack);

// Splits a width x height plane with the pyramid of the multiscale filter and
// writes bands 0, 1, 2 at full size as 4 v + 127.5. Any output may be null:
// that band is then not written. Planes of at least 40 x 40 samples.
void computeBandImages(const float* plane, float* band0, float* band1, float* band2, int64_t width,
                       int64_t height, GrowingMemoryStack& stack);

}  // namespace lumora
