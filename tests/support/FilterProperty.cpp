#include "support/FilterProperty.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "profiles/ProfileBuilding.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace testing_support {

namespace {

constexpr int64_t kWidth = 128;
constexpr int64_t kHeight = 96;
constexpr int kFrames = 3;
constexpr float kSigma = 4.0f;

// Flat 32 x 32 patches at four brightnesses, each on three patches (enough
// for the adaptive analysis to measure each bin), and a bright square with
// edges across patches.
float cleanSample(int64_t x, int64_t y, int plane) {
    constexpr float kLevels[4] = {70.0f, 100.0f, 130.0f, 160.0f};
    const int64_t patch = (y / 32) * (kWidth / 32) + x / 32;
    const bool square = x >= 44 && x < 76 && y >= 20 && y < 52;
    return square ? 115.0f : kLevels[patch % 4] + 4.0f * float(plane);
}

RgbPlanes noisyFrame(uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, kSigma);
    RgbPlanes planes{kWidth, kHeight, {}};
    for (int p = 0; p < 3; ++p) {
        planes.planes[p].resize(size_t(kWidth * kHeight));
        for (int64_t y = 0; y < kHeight; ++y) {
            for (int64_t x = 0; x < kWidth; ++x) {
                planes.planes[p][size_t(y * kWidth + x)] =
                    std::clamp(cleanSample(x, y, p) + noise(random), 0.0f, 255.0f);
            }
        }
    }
    return planes;
}

struct Clip {
    std::unique_ptr<Image> frames[kFrames];
    double means[3] = {};  // of the middle frame
};

const Clip& clipOf(SampleType type) {
    static const auto make = [](SampleType t) {
        auto clip = std::make_unique<Clip>();
        for (int k = 0; k < kFrames; ++k) {
            clip->frames[k] = std::make_unique<Image>();
            storePlanes(noisyFrame(uint32_t(17 + k)), t, *clip->frames[k]);
            clip->frames[k]->computeContentHash();
        }
        const RgbPlanes middle = loadPlanes(*clip->frames[1]);
        for (int p = 0; p < 3; ++p) {
            double sum = 0.0;
            for (float v : middle.planes[p]) sum += v;
            clip->means[p] = sum / double(middle.planes[p].size());
        }
        return clip;
    };
    static const std::unique_ptr<Clip> bytes = make(stUInt8);
    static const std::unique_ptr<Clip> floats = make(stFloat);
    return type == stUInt8 ? *bytes : *floats;
}

struct Mode {
    const char* name;
    int32_t radius;
    int32_t adaptive;
};

constexpr Mode kModes[] = {
    {"spatial", 0, 0},
    {"temporal", 1, 0},
    {"adaptive", 0, 5},
    {"adaptive temporal", 1, 5},
};

// Filters the middle frame of the clip in one mode; the fault, or empty.
std::string modeFault(const NoiseProfile& profile, const FilterSettings& settings, const Mode& mode,
                      SampleType type, double& largestShift) {
    NoiseProfile used = profile;
    FilterSettings usedSettings = settings;
    TemporalSettings temporal;
    temporal.temporalRadius = mode.radius;
    temporal.thresholdFactor = 1.0f;
    temporal.adaptiveMode = mode.adaptive;
    FilterEngine engine;
    engine.setNoiseProfile(&used);
    engine.setBaseParameters(&baseFilterParameters);
    engine.setFilterSettings(&usedSettings);
    engine.setTemporalSettings(&temporal);

    const Clip& clip = clipOf(type);
    const Image* window[kFrames];
    for (int k = 0; k < kFrames; ++k) window[k] = clip.frames[k].get();
    Image output;
    const std::string what = std::string(mode.name) + (type == stUInt8 ? ", 8-bit" : ", float");
    engine.filterFrame(window + 1 - mode.radius, output);
    if (profile.analysis.built == 1 && engine.frameOutcome() != FrameOutcome::filtered) {
        return what + ": a built profile the reader accepts left the frame unfiltered (outcome " +
               std::to_string(int(engine.frameOutcome())) + ")";
    }
    const RgbPlanes out = loadPlanes(output);
    std::string fault;
    for (int p = 0; p < 3; ++p) {
        double sum = 0.0;
        for (float v : out.planes[p]) sum += v;
        if (!std::isfinite(sum)) {
            return what + ": plane " + std::to_string(p) + " holds samples that are not finite";
        }
        const double shift = std::fabs(sum / double(out.planes[p].size()) - clip.means[p]);
        largestShift = std::max(largestShift, shift);
        if (shift > kPlaneMeanTolerance && fault.empty()) {
            fault =
                what + ": plane " + std::to_string(p) + "'s mean moved by " + std::to_string(shift);
        }
    }
    return fault;
}

}  // namespace

std::string filterPropertyFault(const NoiseProfile& profile, const FilterSettings& settings,
                                FilterPropertyFigures* figures) {
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = 1;
    double largestShift = 0.0;
    std::string fault;
    for (const Mode& mode : kModes) {
        for (SampleType type : {stUInt8, stFloat}) {
            std::string modeResult = modeFault(profile, settings, mode, type, largestShift);
            if (fault.empty()) fault = std::move(modeResult);
        }
    }
    cpuThreadCount = savedThreads;
    if (figures != nullptr) figures->largestMeanShift = largestShift;
    return fault;
}

const NoiseProfile& clipNoiseProfile() {
    static const NoiseProfile profile = [] {
        RgbPlanes flat{96, 80, {}};
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, kSigma);
        for (auto& plane : flat.planes) {
            plane.resize(size_t(flat.width * flat.height));
            for (float& v : plane) v = std::clamp(128.0f + noise(random), 0.0f, 255.0f);
        }
        Image area;
        storePlanes(flat, stUInt8, area);
        NoiseProfile built;
        FilterEngine engine;
        engine.setNoiseProfile(&built);
        buildNoiseProfile(engine, area, true);
        return built;
    }();
    return profile;
}

}  // namespace testing_support
}  // namespace lumora
