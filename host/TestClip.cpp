#include "host/TestClip.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace lumora {

namespace {

struct Colour {
    double r, g, b;
};

Colour mix(const Colour& a, const Colour& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Soft-edged coverage of a shape whose signed distance is d (pixels).
double coverage(double d) {
    return std::clamp(0.5 - d, 0.0, 1.0);
}

// The scene at point (x, y) of a width x height frame at time t (frames), on
// the 0..255 scale.
Colour scene(double x, double y, double width, double height, double t) {
    const double horizon = height * 0.45;
    Colour colour;
    if (y < horizon) {
        colour = mix({150, 180, 215}, {136, 166, 204}, y / horizon);
    } else {
        const double u = x + 2.0 * t;  // the ground pans
        const double v = y - horizon;
        const double texture = 18.0 * std::sin(u * 0.045) * std::sin(v * 0.07) +
                               10.0 * std::sin((u + v) * 0.13) +
                               6.0 * std::cos(u * 0.31 - v * 0.05);
        colour = {95 + texture, 120 + 0.8 * texture, 60 + 0.5 * texture};
        const bool checker = (int(std::floor(u / 24.0)) + int(std::floor(v / 24.0))) % 2 == 0;
        if (u > width * 0.55 && u < width * 0.55 + 168 && v > 40 && v < 136) {
            colour = checker ? Colour{225, 220, 205} : Colour{40, 45, 55};
        }
    }
    const double discX = width * 0.2 + 4.5 * t;
    const double discY = height * 0.3 + 2.0 * t;
    const double disc = coverage(std::hypot(x - discX, y - discY) - height * 0.09);
    colour = mix(colour, {210, 60, 40}, disc);
    const double barX = width * 0.75 - 3.25 * t;
    const double bar = coverage(
        std::max(std::fabs(x - barX) - 10.0, std::fabs(y - height * 0.62) - height * 0.22));
    colour = mix(colour, {245, 235, 120}, bar);
    const double line = coverage(std::fabs(std::fmod(x + y * 0.5 + 3.0 * t, 90.0) - 45.0) - 0.8);
    const bool lineBand = y > height * 0.82;
    return lineBand ? mix(colour, {20, 20, 25}, line) : colour;
}

}  // namespace

void renderCleanFrame(int32_t width, int32_t height, int32_t frameNumber, int32_t maxval,
                      RgbFrame& frame) {
    frame.allocate(width, height, maxval);
    const double scale = maxval / 255.0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            Colour sum{0, 0, 0};
            for (int s = 0; s < 4; ++s) {
                const Colour c = scene(x + 0.25 + 0.5 * (s & 1), y + 0.25 + 0.5 * (s >> 1), width,
                                       height, frameNumber);
                sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
            }
            const double channel[3] = {sum.r / 4, sum.g / 4, sum.b / 4};
            for (int c = 0; c < 3; ++c) {
                frame.at(x, y, c) =
                    uint16_t(std::lround(std::clamp(channel[c], 0.0, 255.0) * scale));
            }
        }
    }
}

void addSignalDependentNoise(RgbFrame& frame, uint32_t seed, int32_t frameNumber) {
    std::mt19937 random(seed * 7919u + uint32_t(frameNumber));
    std::normal_distribution<double> normal(0.0, 1.0);
    const double scale = frame.maxval / 255.0;
    for (uint16_t& sample : frame.samples) {
        const double v = sample / scale;
        const double noisy = v + normal(random) * std::sqrt(4.0 + 0.25 * v);
        sample = uint16_t(std::lround(std::clamp(noisy, 0.0, 255.0) * scale));
    }
}

}  // namespace lumora
