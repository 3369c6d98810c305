#include "bench/PanningClip.h"

#include "bench/BenchProfile.h"

namespace lumora {

namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int64_t kPanPerFrame = 2;

uint8_t textureAt(int64_t x, int64_t y, int plane) {
    const int64_t cell = ((x >> 5) * 7 + (y >> 5) * 13 + plane) & 3;
    return uint8_t(50 + 40 * cell + ((x * 3 + y * 5) & 31));
}

// Rows of a picture panned by `pan` pixels, with noise.
void renderRows(Image& frame, int64_t firstRow, int64_t rows, int64_t pan, uint32_t& seed) {
    for (int p = 0; p < 3; ++p) {
        auto* samples = static_cast<uint8_t*>(frame.planes[p]) + firstRow * kWidth;
        for (int64_t y = 0; y < rows; ++y) {
            for (int64_t x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int v = textureAt(x + pan, y + pan / 2, p) + int(seed >> 28) - 8;
                samples[y * kWidth + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
}

}  // namespace

std::vector<std::unique_ptr<Image>> makePanningClip(int count, bool interlaced) {
    std::vector<std::unique_ptr<Image>> clip;
    uint32_t seed = 1;
    for (int t = 0; t < count; ++t) {
        auto frame = std::make_unique<Image>();
        frame->create(kWidth, kHeight, stUInt8, false, false, false);
        if (interlaced) {
            renderRows(*frame, 0, kHeight / 2, kPanPerFrame * t, seed);
            renderRows(*frame, kHeight / 2, kHeight / 2, kPanPerFrame * t + kPanPerFrame / 2, seed);
            frame->frameStructure = fsFieldsStacked;
        } else {
            renderRows(*frame, 0, kHeight, kPanPerFrame * t, seed);
        }
        frame->computeContentHash();
        clip.push_back(std::move(frame));
    }
    return clip;
}

SlidingWindowFilter::SlidingWindowFilter(const std::vector<std::unique_ptr<Image>>& clip, int slide,
                                         const TemporalSettings& temporal)
    : clip_(clip),
      slide_(slide),
      radius_(temporal.temporalRadius),
      profile_(benchProfile()),
      settings_(defaultFilterSettings[cmLumaRec601]),
      temporal_(temporal) {
    engine_.setNoiseProfile(&profile_);
    engine_.setBaseParameters(&baseFilterParameters);
    engine_.setFilterSettings(&settings_);
    engine_.setTemporalSettings(&temporal_);
}

bool SlidingWindowFilter::filterNext() {
    const int64_t first = frame_++ % slide_;
    std::vector<const Image*> window;
    for (int k = 0; k <= 2 * radius_; ++k) window.push_back(clip_[size_t(first + k)].get());
    return engine_.filterFrame(window.data(), output_);
}

}  // namespace lumora
