/*
 * Gives a noise profile its value semantics and upkeep: deep copies, release of owned memory, a
 * change checksum, and access to the stored noise sample and EXIF bytes. hasNoiseSample decides
 * whether the sample planes are owned, so they are freed, hashed and decoded only while it is set.
 * The checksum does not follow direct edits of fields; updateChecksum has to be called after them.
 */
#include "engine/NoiseProfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/NoiseSampleCodec.h"
#include "engine/foundation/FileWriter.h"
#include "engine/foundation/Hash.h"
#include "engine/foundation/Malloc.h"
#include "engine/image/Image.h"

namespace lumora {

namespace {

uint8_t* copyBlock(const uint8_t* source, int32_t size) {
    if (source == nullptr || size <= 0) return nullptr;
    auto* block = static_cast<uint8_t*>(Malloc(size, 0));
    std::memcpy(block, source, size_t(size));
    return block;
}

uint32_t blockSize(const uint8_t* block, int32_t size) {
    return block != nullptr ? uint32_t(std::max(size, 0)) : 0;
}

// hashString of a text field, also when the field lacks its terminator.
uint32_t hashTextField(const char* text, size_t capacity) {
    // Without a zero inside the field hashString would run past the array; the std::string copy
    // supplies one.
    if (std::memchr(text, 0, capacity) != nullptr) return hashString(text);
    return hashString(std::string(text, capacity).c_str());
}

}  // namespace

void NoiseLevelTables::reset() {
    for (auto& table : tables)
        for (auto& entry : table) entry = NoiseLevelEntry();
    undoAvailable = 0;
}

NoiseProfile::NoiseProfile() = default;

// The member initialisers have already run, so the assignment finds no old sample to free.
NoiseProfile::NoiseProfile(const NoiseProfile& other) {
    *this = other;
}

NoiseProfile& NoiseProfile::operator=(const NoiseProfile& other) {
    // Without this test, self-assignment would free the very planes it is about to copy.
    if (this == &other) return *this;
    // Must run before hasNoiseSample is overwritten, because that flag decides whether the old
    // planes are freed.
    releaseNoiseSample();
    analysis = other.analysis;
    levelTables = other.levelTables;
    hasNoiseSample = other.hasNoiseSample;
    if (hasNoiseSample != 0) {
        sampleWidth = other.sampleWidth;
        sampleHeight = other.sampleHeight;
        for (int c = 0; c < 3; ++c) {
            samplePlaneSizes[c] = other.samplePlaneSizes[c];
            samplePlanes[c] = copyBlock(other.samplePlanes[c], other.samplePlaneSizes[c]);
        }
    }
    exif.assign(other.exif);
    sourceImageHash = other.sourceImageHash;
    std::memcpy(deviceName, other.deviceName, sizeof deviceName);
    std::memcpy(deviceModeText, other.deviceModeText, sizeof deviceModeText);
    checksum = other.checksum;  // taken over as it is, even when stale
    return *this;
}

NoiseProfile::~NoiseProfile() {
    for (uint8_t*& plane : samplePlanes) {
        if (hasNoiseSample != 0 && plane != nullptr) Free(plane);
        plane = nullptr;
    }
}

void NoiseProfile::releaseNoiseSample() {
    if (hasNoiseSample != 0) {
        for (uint8_t*& plane : samplePlanes) {
            if (plane != nullptr) Free(plane);
            plane = nullptr;
        }
        hasNoiseSample = 0;
    }
    // Comes after the flag is cleared, so the sum no longer touches the freed planes.
    updateChecksum();
}

void NoiseProfile::updateChecksum() {
    checksum = computeChecksum();
}

// Adds the part hashes modulo 2^32. The undo tables, merge mode, source image hash and sample
// dimensions are left out, so changing those alone keeps the checksum. Structures are hashed as
// raw memory, hence their padding bytes must stay defined.
uint32_t NoiseProfile::computeChecksum() const {
    uint32_t sum = 1;
    sum += hashBytes(&analysis, sizeof analysis);
    for (const auto& table : levelTables.tables) sum += hashBytes(table, sizeof table);
    sum += 1;
    sum += hashTextField(deviceName, sizeof deviceName);
    sum += hashTextField(deviceModeText, sizeof deviceModeText);
    if (exif.size > 0) sum += hashBytes(exif.data, exif.size);
    if (hasNoiseSample != 0) {
        for (int c = 0; c < 3; ++c)
            sum += hashBytes(samplePlanes[c], blockSize(samplePlanes[c], samplePlaneSizes[c]));
    }
    return sum;
}

void NoiseProfile::clear() {
    std::memset(deviceName, 0, sizeof deviceName);
    std::memset(deviceModeText, 0, sizeof deviceModeText);
    clearMeasurements();
}

void NoiseProfile::clearMeasurements() {
    levelTables.reset();
    analysis.built = 0;
    releaseNoiseSample();
    exif.release();
    sourceImageHash = 0;
    // releaseNoiseSample computed the sum while the EXIF bytes were still there, so it is computed
    // again.
    updateChecksum();
}

bool NoiseProfile::decodeNoiseSample(Image& out) const {
    out.release();
    if (hasNoiseSample == 0 || sampleWidth <= 0 || sampleHeight <= 0) return false;
    if (!out.create(sampleWidth, sampleHeight, stUInt8, false, false, false)) return false;
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than an int32_t holds.
    const int64_t count = int64_t(sampleWidth) * sampleHeight;
    bool intact = true;
    for (int c = 0; c < 3; ++c) {
        // &= does not short-circuit, so the remaining planes are still decoded after a damaged
        // one.
        intact &= decodeDeltaBytes(samplePlanes[c], blockSize(samplePlanes[c], samplePlaneSizes[c]),
                                   static_cast<uint8_t*>(out.planes[c]), count);
    }
    // The planes hold new pixels whatever out showed before.
    out.contentHash = Image::kUnknownHash;
    return intact;
}

int NoiseProfile::saveExifToFile(const char* path) const {
    // Tested before the path, so a profile without EXIF data gives kNoExifToSave even for a null
    // path.
    if (exif.size == 0 || exif.data == nullptr) return kNoExifToSave;
    if (path == nullptr) {
        // No system call has run yet, so errno is set here to give callers a reason for code 1.
        errno = EINVAL;
        return 1;
    }
    bool openFailed = false;
    if (writeWholeFile(path, exif.data, size_t(exif.size), &openFailed)) return 0;
    return openFailed ? 1 : 2;
}

}  // namespace lumora
