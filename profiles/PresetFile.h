#pragma once

#include <cstdint>
#include <string>

#include "engine/FilterSettings.h"
#include "profiles/BaseStorage.h"
#include "profiles/FileVersionTag.h"
#include "profiles/MemFile.h"

namespace lumora {

// Filter preset format (".lfp"): a 14-byte header and the 88-byte settings
// record as held in memory; never scrambled. Versions 2.0 and 2.1 stored the
// first 84 bytes only.

constexpr uint16_t presetMagic = 0x2DFA;

struct PresetFileHeader {
    uint8_t tag[3];
    uint8_t reserved0;
    uint16_t magic;
    uint8_t reserved1[8];
};
static_assert(sizeof(PresetFileHeader) == 14, "stored byte for byte");

// A preset is 102 bytes; longer files are refused (result 2) before they are
// loaded, with a wide margin for trailing bytes, which the reader ignores.
constexpr int64_t kPresetFileSizeLimit = 64 * 1024;

// Appends header and record; returns 0.
int writeFilterPreset(const FilterSettings* settings, MemFile* file);
// Reads one preset from the storage's position: 0, or 2-5 (FileVersionTag.h).
// A record that fails the checks every render applies to the settings
// (filterSettingsFault) is a format error, 2; *fault (may be null) then
// gets filterSettingsFault's reason, as the profile reader gives its own.
// The caller's record is written on 0 only.
int readFilterPreset(FilterSettings* settings, BaseStorage* storage, std::string* fault = nullptr);
// 0 saved, 1 cannot open for writing, 2 short write.
int saveFilterPreset(const FilterSettings* settings, const char* path);
// 1 when the file cannot be opened or read, 2 when it is longer than
// kPresetFileSizeLimit (with errno and *fault as MemFile::loadFile leaves
// them), otherwise the reader's code (and *fault its reason).
int loadFilterPreset(FilterSettings* settings, const char* path, std::string* fault = nullptr);

}  // namespace lumora
