#pragma once

#include <cstdint>

#include "engine/FilterEngine.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace testing_support {

// An engine with a synthetic profile of known noise and the default settings
// of the profile's colour model. Restores the process's thread count.
class FilterFixture {
public:
    FilterFixture(int32_t colourModel, const float (&sigma)[3], bool greyNoise = false)
        : profile(makeSyntheticNoiseProfile(colourModel, sigma, greyNoise)),
          settings(defaultFilterSettings[colourModel]),
          savedThreadCount_(cpuThreadCount) {
        for (int c = 0; c < 3; ++c) noiseSigma[c] = sigma[c];
        engine.setNoiseProfile(&profile);
        engine.setBaseParameters(&baseFilterParameters);
        engine.setFilterSettings(&settings);
    }
    ~FilterFixture() { cpuThreadCount = savedThreadCount_; }

    // A test picture: checker squares, a gentle ramp and a wave per plane.
    static RgbPlanes scene(int64_t width, int64_t height) {
        RgbPlanes s{width, height, {}};
        for (int p = 0; p < 3; ++p) {
            s.planes[p].resize(size_t(width * height));
            for (int64_t y = 0; y < height; ++y) {
                for (int64_t x = 0; x < width; ++x) {
                    const bool light = ((x / 32) + (y / 32)) % 2 != 0;
                    s.planes[p][size_t(y * width + x)] =
                        60.0f + (light ? 100.0f : 0.0f) +
                        30.0f * float(p) * float(x) / float(width) + 0.2f * float(y);
                }
            }
        }
        return s;
    }

    // The scene stored in an Image of the type, clean and with noise added.
    void makeImages(int64_t width, int64_t height, SampleType type) {
        Image stored;
        storePlanes(scene(width, height), type, stored);
        clean = loadPlanes(stored);
        storePlanes(addGaussianNoise(clean, noiseSigma, 99), type, noisyImage);
        noisy = loadPlanes(noisyImage);
    }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    float noiseSigma[3];
    RgbPlanes clean;
    RgbPlanes noisy;
    Image noisyImage;

private:
    int64_t savedThreadCount_;
};

}  // namespace testing_support
}  // namespace lumora
