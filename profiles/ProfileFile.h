#pragma once

#include <cstdint>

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

// Appends the profile in the current version. Files get a pseudo-random
// scramble key, host blocks fixedScrambleKey. The sample is stored only
// when withSample is set and the profile has one. Returns 0.
int writeNoiseProfile(const NoiseProfile& profile, MemFile* file, bool withSample, bool forFile);
// As writeNoiseProfile with a given key (0 writes the body plain).
void writeNoiseProfileWithKey(const NoiseProfile& profile, MemFile* file, bool withSample,
                              uint8_t key);

// Reads one profile from the storage's position: 0, or 2-6 (FileVersionTag.h).
// The profile is replaced on 0 and 6 only; its checksum is then current.
// *needsRebuild (may be null) is set on 0: true for an older version that
// must be rebuilt from its noise sample.
int readNoiseProfile(NoiseProfile& profile, BaseStorage* storage, bool* needsRebuild);

// 0 saved, 1 cannot open for writing, 2 short write.
int saveNoiseProfileToFile(const NoiseProfile& profile, const char* path, bool withSample);
// 1 when the file cannot be opened or read (profile untouched), 2 when it is
// longer than kProfileFileSizeLimit (untouched); otherwise the reader's code,
// with the checksum recomputed whatever it was.
int loadNoiseProfileFromFile(NoiseProfile& profile, const char* path, bool* needsRebuild);

// Serialises with fixedScrambleKey; *size (may be null) gets the length.
// 3 when it exceeds blockSize (block untouched), else the bytes are copied
// to the block's start and 0 is returned.
int saveNoiseProfileToBuffer(const NoiseProfile& profile, void* block, int64_t blockSize,
                             int64_t* size, bool withSample);
// The reader over a copy of the block, then the checksum is recomputed.
// Bytes after the profile are ignored.
int loadNoiseProfileFromBuffer(NoiseProfile& profile, const void* block, int64_t blockSize,
                               bool* needsRebuild);

}  // namespace lumora
