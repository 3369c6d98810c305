#include "profiles/ProfileBuilding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/NoiseSampleCodec.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Malloc.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "profiles/BandNoiseMeasurement.h"
#include "profiles/BlockStatistics.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileRatings.h"

namespace lumora {

namespace {

constexpr int64_t kBuildLevels = 4;
constexpr int64_t kAllDirectionSets = -1;
constexpr int64_t kNoDirections = 0;
constexpr float kBuildProgressStep = 1.0f / 7.0f;
constexpr float kFineTuneProgressStep = 1.0f / 3.0f;
// First guess of the compressed size of a sample plane, as a share of its pixels.
constexpr float kSampleBufferFactor = 1.1f;

using Planes = std::vector<float>;

// The three colour planes of an image as floats (0..255); false when a
// sample is not a finite number (only float images can hold one).
bool loadFloatPlanes(const Image& image, Planes planes[3]) {
    const size_t n = size_t(image.width * image.height);
    for (int c = 0; c < 3; ++c) planes[c].assign(n, 0.0f);
    image.toFloatPlanes(planes[0].data(), planes[1].data(), planes[2].data());
    for (int c = 0; c < 3; ++c) {
        for (float v : planes[c]) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

// A compressed sample plane owned by the tracked allocator until handed over.
struct CompressedPlane {
    uint8_t* data = nullptr;
    int32_t size = 0;
    CompressedPlane() = default;
    CompressedPlane(const CompressedPlane&) = delete;
    CompressedPlane& operator=(const CompressedPlane&) = delete;
    ~CompressedPlane() {
        if (data != nullptr) Free(data);
    }
    uint8_t* release() {
        uint8_t* block = data;
        data = nullptr;
        return block;
    }
};

bool compressSample(const Image& bytes, CompressedPlane planes[3]) {
    const int64_t n = bytes.width * bytes.height;
    std::vector<uint8_t> stream;
    for (int c = 0; c < 3; ++c) {
        if (!compressSamplePlane(static_cast<const uint8_t*>(bytes.planes[c]), n, stream)) {
            return false;
        }
        planes[c].size = static_cast<int32_t>(stream.size());
        planes[c].data = static_cast<uint8_t*>(Malloc(planes[c].size, 0));
        std::copy(stream.begin(), stream.end(), planes[c].data);
    }
    return true;
}

void storeSample(NoiseProfile& profile, CompressedPlane planes[3], const Image& bytes) {
    profile.releaseNoiseSample();
    for (int c = 0; c < 3; ++c) {
        profile.samplePlaneSizes[c] = planes[c].size;
        profile.samplePlanes[c] = planes[c].release();
    }
    profile.sampleWidth = static_cast<int32_t>(bytes.width);
    profile.sampleHeight = static_cast<int32_t>(bytes.height);
    profile.hasNoiseSample = 1;
}

// The measured R, G, B planes and the three planes of the colour model.
bool measureSixPlanes(FilterEngine& engine, const Planes rgb[3], int64_t width, int64_t height,
                      ProfileAnalysis& analysis, GrowingMemoryStack& stack) {
    const int64_t n = width * height;
    Planes model[3] = {Planes(size_t(n)), Planes(size_t(n)), Planes(size_t(n))};
    colourModelConverters.forward[analysis.colourModel](rgb[0].data(), rgb[1].data(), rgb[2].data(),
                                                        model[0].data(), model[1].data(),
                                                        model[2].data(), n);
    for (int k = 0; k < 6; ++k) {
        const float* plane = k < 3 ? rgb[k].data() : model[k - 3].data();
        measureBandNoise(plane, width, height, analysis.planeStats[k], kBuildLevels,
                         kAllDirectionSets, stack);
        engine.addProgress(kBuildProgressStep);
        if (engine.pollAbort()) return false;
    }
    return true;
}

void resetTablesToArea(NoiseLevelTables& tables, const ProfileAnalysis& analysis) {
    tables.reset();
    const float level[3] = {1.0f, 1.0f, 1.0f};
    const float factors[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    const bool clipped[3] = {analysis.clipped[0] != 0, analysis.clipped[1] != 0,
                             analysis.clipped[2] != 0};
    addMeasurement(tables, level, factors, analysis.planeMeans, clipped);
}

bool validColourModel(int32_t model) {
    return model >= cmRgb && model <= cmLumaMean;
}

}  // namespace

// The encoder stops at the capacity when the stream does not fit, so a
// result that reaches it is retried once with the most a profile file may
// hold for a plane.
bool compressSamplePlane(const uint8_t* plane, int64_t n, std::vector<uint8_t>& out) {
    out.clear();
    if (plane == nullptr || n <= 0) return false;
    const float firstGuess = static_cast<float>(n) * kSampleBufferFactor;
    const uint32_t capacities[2] = {
        static_cast<uint32_t>(std::min(firstGuess, float(kMaxSamplePlaneBytes))),
        kMaxSamplePlaneBytes};
    for (const uint32_t capacity : capacities) {
        out.resize(capacity);
        const int32_t written = encodeDeltaBytes(plane, n, out.data(), capacity);
        if (written > 0 && uint32_t(written) < capacity) {
            out.resize(size_t(written));
            return true;
        }
    }
    out.clear();
    return false;
}

bool buildNoiseProfile(FilterEngine& engine, const Image& area, bool resetTables) {
    // Measured before anything else, so that every build sees the same floor.
    calibrationFloor();
    NoiseProfile* profile = engine.currentProfile;
    if (profile == nullptr || !validColourModel(profile->analysis.colourModel)) return false;
    if (area.width < kMinProfileAreaSide || area.height < kMinProfileAreaSide) return false;
    ProfileAnalysis analysis = profile->analysis;
    engine.abortFlag.store(0);
    engine.resetProgress();

    // Larger areas are measured and stored by their top-left part: the
    // oblique line tables end at 256 samples, and the stored sample must stay
    // within what the profile reader accepts.
    const int64_t width = std::min(area.width, kMaxProfileAreaSide);
    const int64_t height = std::min(area.height, kMaxProfileAreaSide);
    Image measured;
    if (!area.cropTo(0, 0, width, height, measured, area.sampleType)) return false;
    Planes rgb[3];
    if (!loadFloatPlanes(measured, rgb)) return false;

    GrowingMemoryStack stack;
    if (!measureSixPlanes(engine, rgb, width, height, analysis, stack)) return false;
    measured.computePlaneMeans(&analysis.planeMeans[0], &analysis.planeMeans[1],
                               &analysis.planeMeans[2]);
    measured.detectClipping(&analysis.clipped[0], &analysis.clipped[1], &analysis.clipped[2]);
    for (int c = 0; c < 3; ++c) {
        computeBlockStatistics(rgb[c].data(), width, height, analysis.planeStats[c],
                               analysis.blockStats[c], stack);
    }
    engine.addProgress(kBuildProgressStep);
    analysis.built = 1;
    analysis.areaClass = static_cast<int32_t>(areaSizeClass(width, height));

    Image bytes;
    CompressedPlane sample[3];
    if (!measured.cropTo(0, 0, width, height, bytes, stUInt8) || !compressSample(bytes, sample)) {
        return false;
    }
    profile->analysis = analysis;
    if (resetTables) resetTablesToArea(profile->levelTables, analysis);
    storeSample(*profile, sample, bytes);
    profile->updateChecksum();
    return true;
}

bool rebuildProfileFromSample(FilterEngine& engine) {
    NoiseProfile* profile = engine.currentProfile;
    if (profile == nullptr || profile->hasNoiseSample == 0) return false;
    // Only a damaged or foreign file holds a smaller sample; the block
    // statistics need one whole 32 x 32 block.
    if (profile->sampleWidth < kMinProfileAreaSide || profile->sampleHeight < kMinProfileAreaSide) {
        return false;
    }
    Image sample;
    if (!profile->decodeNoiseSample(sample)) return false;
    return buildNoiseProfile(engine, sample, false);
}

bool fineTuneProfile(FilterEngine& engine, const Image& area, GrowingMemoryStack& stack) {
    NoiseProfile* profile = engine.currentProfile;
    if (profile == nullptr || profile->analysis.built == 0) return false;
    if (area.width < kMinFineTuneAreaSide || area.height < kMinFineTuneAreaSide) return false;
    engine.abortFlag.store(0);
    engine.resetProgress();
    Planes rgb[3];
    if (!loadFloatPlanes(area, rgb)) return false;

    const int64_t levels = areaSizeClass(area.width, area.height);
    float level[3];
    float factors[3][4];
    for (int c = 0; c < 3; ++c) {
        PlaneStatistics measured;
        measureBandNoise(rgb[c].data(), area.width, area.height, measured, levels, kNoDirections,
                         stack);
        engine.addProgress(kFineTuneProgressStep);
        if (engine.pollAbort()) return false;
        const PlaneStatistics& reference = profile->analysis.planeStats[c];
        float ratios[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        double sum = 0.0;
        for (int i = 0; i < levels; ++i) {
            const float peak = measured[PlaneStatistics::bandPeakWord(i)];
            const float referencePeak = reference[PlaneStatistics::bandPeakWord(i)];
            // Peaks not measured make the plane unmeasured: a NaN level
            // leaves its table alone.
            ratios[i] = peak > 0.0f && referencePeak > 0.0f
                            ? peak / referencePeak
                            : std::numeric_limits<float>::quiet_NaN();
            sum += ratios[i];
        }
        level[c] = static_cast<float>(sum / double(levels));
        for (int i = 0; i < 4; ++i) factors[c][i] = i < levels ? ratios[i] / level[c] : 1.0f;
    }
    float brightness[3];
    uint8_t clippedFlags[3];
    area.computePlaneMeans(&brightness[0], &brightness[1], &brightness[2]);
    area.detectClipping(&clippedFlags[0], &clippedFlags[1], &clippedFlags[2]);
    const bool clipped[3] = {clippedFlags[0] != 0, clippedFlags[1] != 0, clippedFlags[2] != 0};
    saveUndo(profile->levelTables);
    addMeasurement(profile->levelTables, level, factors, brightness, clipped);
    return true;
}

}  // namespace lumora
