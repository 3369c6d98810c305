#include "support/SyntheticClip.h"

#include <algorithm>
#include <cmath>

namespace lumora {
namespace testing_support {

namespace {

float latticeValue(int64_t x, int64_t y, uint32_t salt) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ salt * 83492791u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return float(h & 0xFFFFu) / 65535.0f;
}

// Random values on a lattice of `cell` pixels, bilinearly interpolated:
// texture that block matching can lock on to, without repeating.
float valueNoise(int64_t x, int64_t y, int64_t cell, uint32_t salt) {
    const int64_t cx = x >= 0 ? x / cell : (x - cell + 1) / cell;
    const int64_t cy = y >= 0 ? y / cell : (y - cell + 1) / cell;
    const float fx = float(x - cx * cell) / float(cell);
    const float fy = float(y - cy * cell) / float(cell);
    const float top = latticeValue(cx, cy, salt) * (1 - fx) + latticeValue(cx + 1, cy, salt) * fx;
    const float bottom =
        latticeValue(cx, cy + 1, salt) * (1 - fx) + latticeValue(cx + 1, cy + 1, salt) * fx;
    return top * (1 - fy) + bottom * fy;
}

float texture(int64_t x, int64_t y, int plane, uint32_t salt) {
    return 70.0f * valueNoise(x, y, 8, salt) + 30.0f * valueNoise(x, y, 3, salt + 1) +
           12.0f * valueNoise(x, y, 5, salt + 2 + uint32_t(plane));
}

}  // namespace

SyntheticClip::SyntheticClip(int64_t clipWidth, int64_t fieldRows, bool isInterlaced,
                             SampleType type, int frameCount, const float (&sigma)[3],
                             const ClipMotion& motion)
    : width(clipWidth),
      height(isInterlaced ? 2 * fieldRows : fieldRows),
      interlaced(isInterlaced),
      motion_(motion) {
    for (int t = 0; t < frameCount; ++t) {
        const RgbPlanes picture = render(t);
        Image stored;
        storePlanes(picture, type, stored);
        clean.push_back(loadPlanes(stored));
        frames.push_back(std::make_unique<Image>());
        storePlanes(addGaussianNoise(clean.back(), sigma, 1000u + uint32_t(t)), type,
                    *frames.back());
        frames.back()->frameStructure = interlaced ? fsFieldsStacked : fsFrame;
        frames.back()->computeContentHash();
    }
}

SyntheticClip::Rect SyntheticClip::objectAt(int frame, int field) const {
    // The second field is half a frame later.
    const int64_t x = width / 4 + motion_.objectX * frame + field * motion_.objectX / 2;
    const int64_t y = fieldHeight() / 3 + motion_.objectY * frame + field * motion_.objectY / 2;
    return Rect{x, y, x + kObjectSize, y + kObjectSize};
}

RgbPlanes SyntheticClip::render(int frame) const {
    RgbPlanes out{width, height, {}};
    for (auto& plane : out.planes) plane.resize(size_t(width * height));
    const int fields = interlaced ? 2 : 1;
    for (int f = 0; f < fields; ++f) {
        const int64_t panX = motion_.backgroundX * frame + f * motion_.backgroundX / 2;
        const int64_t panY = motion_.backgroundY * frame + f * motion_.backgroundY / 2;
        const Rect object = objectAt(frame, f);
        for (int64_t y = 0; y < fieldHeight(); ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const bool inObject =
                    x >= object.x0 && x < object.x1 && y >= object.y0 && y < object.y1;
                const size_t i = size_t((f * fieldHeight() + y) * width + x);
                for (int p = 0; p < 3; ++p) {
                    out.planes[p][i] =
                        inObject ? kObjectLift + texture(x - object.x0, y - object.y0, p, 77)
                                 : 60.0f + texture(x + panX, y + panY, p, 11);
                }
            }
        }
    }
    return out;
}

std::vector<const Image*> SyntheticClip::window(int current, int radius) const {
    std::vector<const Image*> w;
    for (int t = current - radius; t <= current + radius; ++t) w.push_back(frames[size_t(t)].get());
    return w;
}

std::vector<uint8_t> SyntheticClip::edgeZone(int current, int radius) const {
    constexpr int64_t kReach = 3;
    std::vector<uint8_t> zone(size_t(width * height), 0);
    const int fields = interlaced ? 2 : 1;
    for (int f = 0; f < fields; ++f) {
        const Rect now = objectAt(current, f);
        for (int t = current - radius; t <= current + radius; ++t) {
            const Rect r = objectAt(t, f);
            for (int64_t y = std::max<int64_t>(r.y0 - kReach, 0);
                 y < std::min(r.y1 + kReach, fieldHeight()); ++y) {
                for (int64_t x = std::max<int64_t>(r.x0 - kReach, 0);
                     x < std::min(r.x1 + kReach, width); ++x) {
                    const bool deepInside = x >= now.x0 + kReach && x < now.x1 - kReach &&
                                            y >= now.y0 + kReach && y < now.y1 - kReach;
                    if (!deepInside) zone[size_t((f * fieldHeight() + y) * width + x)] = 1;
                }
            }
        }
    }
    return zone;
}

std::vector<uint8_t> SyntheticClip::trailZone(int current, int radius) const {
    std::vector<uint8_t> zone(size_t(width * height), 0);
    const int fields = interlaced ? 2 : 1;
    for (int f = 0; f < fields; ++f) {
        const Rect now = objectAt(current, f);
        for (int t = current - radius; t <= current + radius; ++t) {
            const Rect r = objectAt(t, f);
            for (int64_t y = std::max<int64_t>(r.y0, 0); y < std::min(r.y1, fieldHeight()); ++y) {
                for (int64_t x = std::max<int64_t>(r.x0, 0); x < std::min(r.x1, width); ++x) {
                    const bool inObject = x >= now.x0 && x < now.x1 && y >= now.y0 && y < now.y1;
                    if (!inObject) zone[size_t((f * fieldHeight() + y) * width + x)] = 1;
                }
            }
        }
    }
    return zone;
}

double psnrIn(const RgbPlanes& image, const RgbPlanes& reference,
              const std::vector<uint8_t>& mask) {
    double sum = 0.0;
    int64_t count = 0;
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < mask.size(); ++i) {
            if (mask[i] == 0) continue;
            const double d = double(image.planes[p][i]) - double(reference.planes[p][i]);
            sum += d * d;
            ++count;
        }
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

double meanErrorIn(const RgbPlanes& image, const RgbPlanes& reference,
                   const std::vector<uint8_t>& mask) {
    double sum = 0.0;
    int64_t count = 0;
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < mask.size(); ++i) {
            if (mask[i] == 0) continue;
            sum += double(image.planes[p][i]) - double(reference.planes[p][i]);
            ++count;
        }
    }
    return sum / double(count);
}

}  // namespace testing_support
}  // namespace lumora
