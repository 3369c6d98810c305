#include "profiles/ProfileFile.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/NoiseSampleCodec.h"
#include "engine/ProfileUsability.h"
#include "engine/foundation/Malloc.h"
#include "engine/foundation/TextField.h"
#include "profiles/ByteScrambler.h"
#include "profiles/FileVersionTag.h"

namespace lumora {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the format stores memory images");

// Writers size the first buffer so that a normal profile never grows it.
constexpr int64_t kInitialCapacity = 262144;
constexpr uint64_t kSamplePlaneTag = 0x21080001;
// Analysis blocks of older versions, read in place of the current fields.
constexpr int64_t kAnalysisBytesV20 = 864;
constexpr int64_t kAnalysisBytesV40 = 2400;
constexpr int kFirstRebuildVersion = 5;  // "20q"
constexpr int kFirstHashVersion = 7;     // "301": stores the source image hash
constexpr int32_t kColourModelCount = 3;

uint8_t fileScrambleKey(bool forFile) {
    if (!forFile) return fixedScrambleKey;
    const auto key = uint8_t(std::rand() & 0xFF);
    return key != 0 ? key : fixedScrambleKey;
}

uint8_t headerFlags(const NoiseProfile& profile, bool withSample) {
    uint8_t flags = pfFlagsValid;
    if (withSample && profile.hasNoiseSample != 0) flags |= pfSample;
    if (profile.exif.size > 0) flags |= pfExif;
    if (profile.analysis.built != 0) flags |= pfBuilt;
    return flags;
}

// The text up to its first zero byte, with the zero; a text that fills its
// whole field is cut so that the reader's limit always holds, between whole
// UTF-8 characters.
void writeText(MemFile* file, const char* text, size_t capacity) {
    const size_t length = utf8FittingLength(text, strnlen(text, capacity), capacity - 1);
    const char zero = 0;
    file->write(text, int64_t(length));
    file->write(&zero, 1);
}

void writeU32(MemFile* file, uint32_t value) {
    file->write(&value, sizeof value);
}

void writeAnalysisFields(const ProfileAnalysis& analysis, MemFile* file, uint8_t key) {
    for (const auto& stats : analysis.planeStats) file->writeScrambled(&stats, sizeof stats, key);
    for (const auto& stats : analysis.blockStats) file->writeScrambled(&stats, sizeof stats, key);
    file->writeScrambled(&analysis.areaClass, sizeof analysis.areaClass, key);
    for (const uint8_t& flag : analysis.clipped) file->writeScrambled(&flag, 1, key);
}

void writeLevelFields(const NoiseProfile& profile, MemFile* file, uint8_t key) {
    for (const float& mean : profile.analysis.planeMeans) file->writeScrambled(&mean, 4, key);
    for (const auto& table : profile.levelTables.tables)
        file->writeScrambled(table, sizeof table, key);
    const uint8_t one = 1;
    file->writeScrambled(&one, 1, key);
}

void writeSample(const NoiseProfile& profile, MemFile* file) {
    writeU32(file, uint32_t(profile.sampleWidth));
    writeU32(file, uint32_t(profile.sampleHeight));
    for (int c = 0; c < 3; ++c) {
        const uint8_t* plane = profile.samplePlanes[c];
        const int32_t size = plane != nullptr ? profile.samplePlaneSizes[c] : 0;
        writeU32(file, uint32_t(size));
        file->write(plane, size);
    }
}

// ---- reading ----

// Steps that depend on the header alone: 0 to go on, else the result.
int checkHeaderVersion(int version, uint16_t magic) {
    if (magic != profileMagic) {
        // The three oldest versions wrote other magic numbers.
        if (version == -1 || version > 2) return kFileWrongMagic;
    } else if (version == -1) {
        return kFileNewerVersion;
    }
    if (version < 2) return kFileOlderVersion;
    return kFileOk;
}

bool readU32(BaseStorage* storage, uint32_t* value) {
    return storage->read(value, sizeof *value);
}

bool readAnalysisFields(BaseStorage* storage, int version, uint8_t key, ProfileAnalysis* out) {
    if (version < currentFileVersion) {
        // Older layouts are not interpreted; the fields keep their new-profile values.
        const int64_t bytes = version < kFirstHashVersion ? kAnalysisBytesV20 : kAnalysisBytesV40;
        std::vector<uint8_t> scratch(static_cast<size_t>(bytes));
        return storage->readScrambled(scratch.data(), bytes, key);
    }
    for (auto& stats : out->planeStats)
        if (!storage->readScrambled(&stats, sizeof stats, key)) return false;
    for (auto& stats : out->blockStats)
        if (!storage->readScrambled(&stats, sizeof stats, key)) return false;
    if (!storage->readScrambled(&out->areaClass, sizeof out->areaClass, key)) return false;
    for (uint8_t& flag : out->clipped)
        if (!storage->readScrambled(&flag, 1, key)) return false;
    return true;
}

bool readLevelFields(BaseStorage* storage, uint8_t key, NoiseProfile* out) {
    for (float& mean : out->analysis.planeMeans)
        if (!storage->readScrambled(&mean, 4, key)) return false;
    for (auto& table : out->levelTables.tables)
        if (!storage->readScrambled(table, sizeof table, key)) return false;
    uint8_t ignored = 0;
    return storage->readScrambled(&ignored, 1, key);
}

// Planes owned until they are handed to a profile.
struct SamplePlanes {
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    uint32_t sizes[3] = {0, 0, 0};

    SamplePlanes() = default;
    SamplePlanes(const SamplePlanes&) = delete;
    SamplePlanes& operator=(const SamplePlanes&) = delete;
    ~SamplePlanes() {
        for (uint8_t* plane : planes)
            if (plane != nullptr) Free(plane);
    }

    void handTo(NoiseProfile* profile) {
        for (int c = 0; c < 3; ++c) {
            profile->samplePlanes[c] = planes[c];
            profile->samplePlaneSizes[c] = int32_t(sizes[c]);
            planes[c] = nullptr;
        }
        profile->hasNoiseSample = 1;
    }
};

// A sample that cannot be expanded could neither be shown nor rebuilt from.
bool samplePlanesDecode(const SamplePlanes& sample, uint32_t width, uint32_t height) {
    const int64_t count = int64_t(width) * height;
    std::vector<uint8_t> scratch(static_cast<size_t>(count));
    for (int c = 0; c < 3; ++c) {
        if (!decodeDeltaBytes(sample.planes[c], sample.sizes[c], scratch.data(), count)) {
            return false;
        }
    }
    return true;
}

bool readSample(BaseStorage* storage, NoiseProfile* out) {
    uint32_t width = 0;
    uint32_t height = 0;
    if (!readU32(storage, &width) || !readU32(storage, &height)) return false;
    if (width == 0 || height == 0 || width > kMaxSampleSide || height > kMaxSampleSide) {
        return false;
    }
    SamplePlanes sample;
    for (int c = 0; c < 3; ++c) {
        uint32_t& size = sample.sizes[c];
        if (!readU32(storage, &size) || size == 0 || size > kMaxSamplePlaneBytes) return false;
        sample.planes[c] = static_cast<uint8_t*>(Malloc(size, kSamplePlaneTag));
        if (!storage->read(sample.planes[c], size)) return false;
    }
    if (!samplePlanesDecode(sample, width, height)) return false;
    out->sampleWidth = int32_t(width);
    out->sampleHeight = int32_t(height);
    sample.handTo(out);
    return true;
}

bool readExif(BaseStorage* storage, uint8_t key, NoiseProfile* out) {
    uint32_t count = 0;
    if (!readU32(storage, &count) || count > kMaxExifBytes) return false;
    out->exif.allocate(count);
    return storage->readScrambled(out->exif.data, count, key);
}

// Everything after the header; failures leave the result in *result.
bool readBody(BaseStorage* storage, const ProfileFileHeader& header, int version,
              NoiseProfile* loaded, int* result) {
    *result = kFileReadError;
    if (!storage->readString(loaded->deviceName, NoiseProfile::kDeviceNameSize) ||
        !storage->readString(loaded->deviceModeText, NoiseProfile::kDeviceModeTextSize)) {
        return false;
    }
    uint8_t colourModel = 0;
    if (!storage->read(&colourModel, 1)) return false;
    loaded->analysis.colourModel = colourModel;
    if (version < kFirstRebuildVersion) {
        *result = kFileOlderVersion;
        return false;
    }
    // The colour model indexes three-entry tables everywhere downstream.
    if (colourModel >= kColourModelCount) return false;
    const uint8_t key = header.scrambleKey;
    if (!readAnalysisFields(storage, version, key, &loaded->analysis) ||
        !readLevelFields(storage, key, loaded)) {
        return false;
    }
    if ((header.flags & pfSample) != 0 && !readSample(storage, loaded)) return false;
    if ((header.flags & pfExif) != 0 && !readExif(storage, key, loaded)) return false;
    if (version >= kFirstHashVersion && !readU32(storage, &loaded->sourceImageHash)) return false;
    *result = kFileOk;
    return true;
}

}  // namespace

void writeNoiseProfileWithKey(const NoiseProfile& profile, MemFile* file, bool withSample,
                              uint8_t key) {
    ProfileFileHeader header{};
    std::memcpy(header.tag, fileVersionTags[currentFileVersion].tag, 3);
    header.magic = profileMagic;
    header.flags = headerFlags(profile, withSample);
    header.scrambleKey = key;
    file->write(&header, sizeof header);
    writeText(file, profile.deviceName, sizeof profile.deviceName);
    writeText(file, profile.deviceModeText, sizeof profile.deviceModeText);
    const auto colourModel = uint8_t(profile.analysis.colourModel);
    file->write(&colourModel, 1);
    writeAnalysisFields(profile.analysis, file, key);
    writeLevelFields(profile, file, key);
    if ((header.flags & pfSample) != 0) writeSample(profile, file);
    if ((header.flags & pfExif) != 0) {
        writeU32(file, uint32_t(profile.exif.size));
        file->writeScrambled(profile.exif.data, int64_t(profile.exif.size), key);
    }
    writeU32(file, profile.sourceImageHash);
}

int NoiseProfile::write(MemFile* file, bool withSample, bool forFile) const {
    writeNoiseProfileWithKey(*this, file, withSample, fileScrambleKey(forFile));
    return kFileOk;
}

int readNoiseProfile(BaseStorage* storage, NoiseProfile& profile, bool* needsRebuild,
                     std::string* fault) {
    ProfileFileHeader header;
    if (!storage->read(&header, sizeof header)) return kFileReadError;
    const int version = lookupFileVersion(header.tag);
    if (const int result = checkHeaderVersion(version, header.magic); result != kFileOk) {
        return result;
    }
    NoiseProfile loaded;
    int result = kFileOk;
    if (!readBody(storage, header, version, &loaded, &result)) return result;

    bool rebuild = false;
    if (version == currentFileVersion) {
        const bool flagsValid = (header.flags & pfFlagsValid) != 0;
        loaded.analysis.built = !flagsValid || (header.flags & pfBuilt) != 0 ? 1 : 0;
    } else {
        // Older analyses are not understood: the profile must be rebuilt
        // from its sample, or cannot be used at all.
        loaded.analysis.built = 0;
        rebuild = true;
        if (loaded.hasNoiseSample == 0) result = kFileCannotRebuild;
    }
    // Values the filter cannot use are refused here, where every profile
    // enters, files and host blocks alike.
    if (std::string why = noiseProfileFault(loaded); !why.empty()) {
        if (fault != nullptr) *fault = std::move(why);
        return kFileReadError;
    }
    loaded.updateChecksum();
    profile = loaded;
    if (result == kFileOk && needsRebuild != nullptr) *needsRebuild = rebuild;
    return result;
}

int NoiseProfile::read(BaseStorage* storage, bool* needsRebuild) {
    return readNoiseProfile(storage, *this, needsRebuild, nullptr);
}

int NoiseProfile::saveToFile(const char* path, bool withSample) const {
    MemFile file(kInitialCapacity, &standardAllocator);
    write(&file, withSample, true);
    return file.saveFile(path);
}

int loadNoiseProfileFile(NoiseProfile& profile, const char* path, bool* needsRebuild,
                         std::string* fault) {
    MemFile file(&standardAllocator);
    switch (file.loadFile(path, kProfileFileSizeLimit, fault)) {
        case FileLoadResult::cannotRead:
            return kFileCannotOpen;
        case FileLoadResult::tooLarge:
            return kFileReadError;
        case FileLoadResult::loaded:
            break;
    }
    const int result = readNoiseProfile(&file, profile, needsRebuild, fault);
    profile.updateChecksum();
    return result;
}

int NoiseProfile::loadFromFile(const char* path, bool* needsRebuild) {
    return loadNoiseProfileFile(*this, path, needsRebuild, nullptr);
}

int NoiseProfile::saveToBuffer(void* block, int64_t blockSize, int64_t* size,
                               bool withSample) const {
    MemFile file(kInitialCapacity, &standardAllocator);
    write(&file, withSample, false);
    if (size != nullptr) *size = file.size();
    if (file.size() > blockSize) return kFileBlockTooSmall;
    std::memcpy(block, file.data(), size_t(file.size()));
    return kFileOk;
}

int loadNoiseProfileBuffer(NoiseProfile& profile, const void* block, int64_t blockSize,
                           bool* needsRebuild, std::string* fault) {
    const int64_t size = blockSize > 0 && block != nullptr ? blockSize : 0;
    MemFile file(size, &standardAllocator);
    file.write(block, size);
    file.setPosition(0, false);
    const int result = readNoiseProfile(&file, profile, needsRebuild, fault);
    profile.updateChecksum();
    return result;
}

int NoiseProfile::loadFromBuffer(const void* block, int64_t blockSize, bool* needsRebuild) {
    return loadNoiseProfileBuffer(*this, block, blockSize, needsRebuild, nullptr);
}

}  // namespace lumora
