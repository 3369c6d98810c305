#pragma once

#include <cstdint>
#include <string>

#include "engine/NoiseProfile.h"
#include "profiles/BaseStorage.h"
#include "profiles/FileVersionTag.h"
#include "profiles/MemFile.h"

namespace lumora {

// Device noise profile format (".dnp" files and the profile block of the
// host's parameter data). Little-endian; the header is followed by the
// device texts, the colour model, the analysis and level tables (scrambled
// field by field), and optionally the noise sample and the EXIF bytes.

constexpr uint16_t profileMagic = 0xA38C;

// Header flags.
constexpr uint8_t pfSample = 1;      // noise sample follows
constexpr uint8_t pfExif = 2;        // EXIF block follows
constexpr uint8_t pfFlagsValid = 4;  // always set by this writer
constexpr uint8_t pfBuilt = 8;       // the profile is built

struct ProfileFileHeader {
    uint8_t tag[3];
    uint8_t reserved0;
    uint16_t magic;
    uint8_t flags;
    uint8_t scrambleKey;  // 0: the body is plain
    uint8_t reserved1[4];
};
static_assert(sizeof(ProfileFileHeader) == 12, "stored byte for byte");

// Limits of the reader.
constexpr uint32_t kMaxSampleSide = 512;
constexpr uint32_t kMaxSamplePlaneBytes = 0x40000;
constexpr uint32_t kMaxExifBytes = 0xC0000;
// The largest valid profile is about 1.6 MB; longer files are refused
// (result 2) before they are loaded. The margin leaves room for trailing
// bytes, which the reader ignores.
constexpr int64_t kProfileFileSizeLimit = 4 * 1024 * 1024;

// The reader behind NoiseProfile::read, loadFromFile and loadFromBuffer,
// with their results. A profile that reads whole but that the filter could
// not use (noiseProfileFault) is a format error, 2, and leaves `profile` as
// it was; *fault (may be null) then gets noiseProfileFault's reason. A file
// that cannot be loaded (MemFile::loadFile: 1, or 2 when it is too long)
// leaves the system's reason in errno and any other in *fault.
int readNoiseProfile(BaseStorage* storage, NoiseProfile& profile, bool* needsRebuild,
                     std::string* fault);
int loadNoiseProfileFile(NoiseProfile& profile, const char* path, bool* needsRebuild,
                         std::string* fault);
int loadNoiseProfileBuffer(NoiseProfile& profile, const void* block, int64_t blockSize,
                           bool* needsRebuild, std::string* fault);

// As NoiseProfile::write with a given key (0 writes the body plain).
void writeNoiseProfileWithKey(const NoiseProfile& profile, MemFile* file, bool withSample,
                              uint8_t key);

}  // namespace lumora
