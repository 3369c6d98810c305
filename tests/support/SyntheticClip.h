#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/SampleType.h"
#include "engine/image/Image.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace testing_support {

// Whole pixels per frame (per field sequence for interlaced clips).
struct ClipMotion {
    int64_t backgroundX;
    int64_t backgroundY;
    int64_t objectX;
    int64_t objectY;
};

// A short video: a textured background panning by a known amount per frame
// and a brighter textured square moving on its own across it, with white
// Gaussian noise of known level drawn anew for every frame. Interlaced
// clips hold two such field sequences stacked in every frame (fsFieldsStacked).
class SyntheticClip {
public:
    static constexpr int64_t kObjectSize = 28;
    // Brighter than the background, so that a ghost of the object shows as a
    // bias where it has been.
    static constexpr float kObjectLift = 70.0f;

    SyntheticClip(int64_t width, int64_t fieldHeight, bool interlaced, SampleType type,
                  int frameCount, const float (&sigma)[3], const ClipMotion& motion);

    // frames[current - radius .. current + radius] in time order.
    std::vector<const Image*> window(int current, int radius) const;

    // Per pixel of a frame: 1 within 3 pixels of the object's edges in any
    // frame of the window, except deep inside the object's current place:
    // where a badly compensated neighbour would leave a ghost.
    std::vector<uint8_t> edgeZone(int current, int radius) const;
    // Background pixels of the current frame that the object covers in
    // another frame of the window: a ghost of the object lifts them.
    std::vector<uint8_t> trailZone(int current, int radius) const;

    int64_t width;
    int64_t height;  // whole frame: two fields when interlaced
    bool interlaced;
    std::vector<std::unique_ptr<Image>> frames;  // noisy, content hashes computed
    std::vector<RgbPlanes> clean;                // the clean frames as stored

private:
    struct Rect {
        int64_t x0, y0, x1, y1;  // half-open
    };
    int64_t fieldHeight() const { return interlaced ? height / 2 : height; }
    Rect objectAt(int frame, int field) const;
    RgbPlanes render(int frame) const;

    ClipMotion motion_;
};

// PSNR (peak 255) and mean signed error of the three planes over the
// pixels where mask is 1.
double psnrIn(const RgbPlanes& image, const RgbPlanes& reference, const std::vector<uint8_t>& mask);
double meanErrorIn(const RgbPlanes& image, const RgbPlanes& reference,
                   const std::vector<uint8_t>& mask);

}  // namespace testing_support
}  // namespace lumora
