#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/ByteBuffer.h"

namespace lumora {
class BaseStorage;
class MemFile;
}  // namespace lumora

namespace lumora {

class Image;

// Colour models of a profile: the planes the filter works on.
enum ColourModel : int32_t {
    cmRgb = 0,         // R, G, B unchanged
    cmLumaRec601 = 1,  // Rec.601 luma and two colour differences (new profiles)
    cmLumaMean = 2,    // luma as the channel mean and two colour differences
};

// Per colour model (row) and channel (column): 1 when the channel behaves
// like luma, 0 for a colour difference.
inline constexpr uint8_t lumaLikeChannels[3][3] = {{1, 1, 1}, {1, 0, 0}, {1, 0, 0}};

// Band noise statistics of one plane of the measured area. Negative words
// were not measured. L is the pyramid level 0..3, D the direction set 0..2,
// d a direction of the set.
struct PlaneStatistics {
    static constexpr int kWords = 160;
    float values[kWords] = {};

    float& operator[](int64_t word) { return values[word]; }
    const float& operator[](int64_t word) const { return values[word]; }

    static constexpr int bandMeanWord(int L) { return L; }
    static constexpr int bandPeakWord(int L) { return 4 + L; }
    static constexpr int amplitudeVariationWord(int L, int k) { return 8 + 8 * L + k; }
    static constexpr int directionalPeakWord(int D, int L, int d) {
        return 40 + 40 * D + 8 * L + d;
    }
    static constexpr int residualPeakWord(int D, int L) { return 40 + 40 * D + 32 + L; }
    static constexpr int coarseResidualPeakWord(int D, int L) { return 40 + 40 * D + 36 + L; }
};

// Tolerances of the statistics of 32 x 32 blocks around those of the area.
struct BlockStatistics {
    static constexpr int kWords = 35;
    float values[kWords] = {};

    float& operator[](int64_t word) { return values[word]; }
    const float& operator[](int64_t word) const { return values[word]; }
};

// Noise of one plane at one brightness bin; stored in files byte for byte.
struct NoiseLevelEntry {
    float level = 1.0f;  // multiple of the noise measured when the profile was built
    float bandFactors[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // high, mid, low, very low
    int32_t measurementCount = 0;                     // 0: never measured
    uint8_t estimated = 0;                            // filled in by a fit or by hand
    uint8_t clippedMeasurement = 0;
    uint8_t tooHigh = 0;  // level > 3.0
    uint8_t reserved = 0;
};

// How a new measurement treats an occupied entry.
enum MergeMode : int32_t {
    mmKeepLarger = 0,
    mmReplace = 3,
};

constexpr int kLevelPlanes = 3;
constexpr int kBrightnessBins = 9;

// Noise levels per R, G and B plane by brightness bin, with one undo copy.
struct NoiseLevelTables {
    NoiseLevelEntry undoTables[kLevelPlanes][kBrightnessBins];
    int32_t mergeMode = mmReplace;
    NoiseLevelEntry tables[kLevelPlanes][kBrightnessBins];
    uint8_t undoAvailable = 0;

    // Every live entry back to level 1, factors 1, unmeasured; no undo step.
    // The undo copy and the merge mode stay.
    void reset();
};

// The measurement results of a profile: one block, copied and hashed as a
// unit. The padding fields keep the bytes between fields defined (0).
struct ProfileAnalysis {
    int32_t colourModel = cmLumaRec601;
    PlaneStatistics planeStats[6];  // R, G, B, then the three colour-model planes
    BlockStatistics blockStats[3];  // R, G, B
    float planeMeans[3] = {};       // R, G, B of the measured area, 0..255
    uint8_t built = 0;
    uint8_t padding0[3] = {};
    int32_t areaClass = 0;  // 0..4
    uint8_t clipped[3] = {};
    uint8_t padding1 = 0;
};

// Device noise profile: everything the filter knows about the noise of one
// camera or source. A plain record with value semantics; the compressed
// noise-sample planes and the EXIF bytes are owned tracked-allocator blocks.
class NoiseProfile {
public:
    static constexpr int kDeviceNameSize = 51;
    static constexpr int kDeviceModeTextSize = 501;

    NoiseProfile();
    NoiseProfile(const NoiseProfile& other);
    NoiseProfile& operator=(const NoiseProfile& other);
    ~NoiseProfile();

    // Frees the noise sample, if any, and recomputes the checksum.
    void releaseNoiseSample();
    void updateChecksum();
    // A new, empty profile; the colour model and the measured values stay.
    void clear();
    // As clear, but keeps the device texts.
    void clearMeasurements();
    // Expands the noise sample into out (8-bit, three separate planes) and
    // marks out's content hash unknown. Returns false, leaving damaged planes
    // zero-filled from the fault on, when the sample is missing or corrupt.
    bool decodeNoiseSample(Image& out) const;
    // Writes the raw EXIF bytes to path, whole or not at all (FileWriter):
    // 0 saved, 1 cannot open for writing, 2 not every byte written (errno
    // holds the system's reason of both), kNoExifToSave when the profile
    // holds no camera data (nothing is written).
    static constexpr int kNoExifToSave = 3;
    int saveExifToFile(const char* path) const;

    // The profile file format (".dnp" files and host parameter blocks); the
    // result codes are those of profiles/FileVersionTag.h.
    // Appends the profile in the current version; files get a pseudo-random
    // scramble key, host blocks the fixed one. The sample is stored only when
    // withSample is set and the profile has one. Returns 0.
    int write(MemFile* file, bool withSample, bool forFile) const;
    // Reads one profile from the storage's position: 0, or 2-6. The profile is
    // replaced on 0 and 6 only; its checksum is then current. *needsRebuild
    // (may be null) is set on 0: true for an older version that must be
    // rebuilt from its noise sample.
    int read(BaseStorage* storage, bool* needsRebuild);
    // 0 saved, 1 cannot open for writing, 2 short write.
    int saveToFile(const char* path, bool withSample) const;
    // 1 when the file cannot be opened or read (profile untouched), 2 when it
    // is far larger than any valid profile (untouched); otherwise the
    // reader's code, with the checksum recomputed whatever it was.
    int loadFromFile(const char* path, bool* needsRebuild);
    // Serialises with the fixed key; *size (may be null) gets the length.
    // 3 when it exceeds blockSize (block untouched), else the bytes are
    // copied to the block's start and 0 is returned.
    int saveToBuffer(void* block, int64_t blockSize, int64_t* size, bool withSample) const;
    // The reader over a copy of the block, then the checksum is recomputed.
    // Bytes after the profile are ignored.
    int loadFromBuffer(const void* block, int64_t blockSize, bool* needsRebuild);

    uint8_t* samplePlanes[3] = {nullptr, nullptr, nullptr};  // valid while hasNoiseSample
    int32_t samplePlaneSizes[3] = {0, 0, 0};
    int32_t sampleWidth = 0;
    int32_t sampleHeight = 0;
    ProfileAnalysis analysis;
    NoiseLevelTables levelTables;
    uint8_t hasNoiseSample = 0;
    uint32_t sourceImageHash = 0;  // content hash of the source image; 0 = none
    ByteBuffer exif;
    char deviceName[kDeviceNameSize] = {};
    char deviceModeText[kDeviceModeTextSize] = {};
    uint32_t checksum = 0;  // change signature; computed, never stored

private:
    uint32_t computeChecksum() const;
};

static_assert(sizeof(NoiseLevelEntry) == 28, "stored byte for byte");
static_assert(offsetof(NoiseLevelEntry, bandFactors) == 4, "stored byte for byte");
static_assert(offsetof(NoiseLevelEntry, measurementCount) == 20, "stored byte for byte");
static_assert(offsetof(NoiseLevelEntry, estimated) == 24, "stored byte for byte");
static_assert(offsetof(NoiseLevelEntry, clippedMeasurement) == 25, "stored byte for byte");
static_assert(offsetof(NoiseLevelEntry, tooHigh) == 26, "stored byte for byte");
static_assert(sizeof(NoiseLevelEntry[kBrightnessBins]) == 252, "a channel table");
static_assert(sizeof(PlaneStatistics) == 640, "stored byte for byte");
static_assert(sizeof(BlockStatistics) == 140, "stored byte for byte");
static_assert(offsetof(ProfileAnalysis, planeStats) == 4, "no hidden padding");
static_assert(offsetof(ProfileAnalysis, blockStats) == 3844, "no hidden padding");
static_assert(offsetof(ProfileAnalysis, planeMeans) == 4264, "no hidden padding");
static_assert(offsetof(ProfileAnalysis, built) == 4276, "no hidden padding");
static_assert(offsetof(ProfileAnalysis, areaClass) == 4280, "no hidden padding");
static_assert(offsetof(ProfileAnalysis, clipped) == 4284, "no hidden padding");
static_assert(sizeof(ProfileAnalysis) == 4288, "no hidden padding");

}  // namespace lumora
