#include "profiles/PresetFile.h"

#include <cstring>
#include <utility>

#include "profiles/FileVersionTag.h"
#include "profiles/ProfileFile.h"
#include "profiles/SettingsValidation.h"

namespace lumora {

namespace {

constexpr int64_t kInitialCapacity = 128;
// Bytes of the record that versions 2.0 and 2.1 stored (through aggressiveSharpening).
constexpr int64_t kShortRecordBytes = 84;
constexpr int kFirstReadableVersion = 5;     // "20q"
constexpr int kLastProfileMagicVersion = 5;  // "20q"
constexpr int kFirstFullRecordVersion = 7;   // "301"

// Fields that the short record lacks get the values those versions worked with.
void completeShortRecord(FilterSettings* settings) {
    settings->highResolution = 0;
    settings->lowQuality = 0;
    settings->aggressiveSharpening = 0;
    settings->secondaryNoiseTest = 1;
    std::memset(settings->reserved, 0, sizeof settings->reserved);
}

}  // namespace

int writeFilterPreset(const FilterSettings* settings, MemFile* file) {
    PresetFileHeader header{};
    std::memcpy(header.tag, fileVersionTags[currentFileVersion].tag, 3);
    header.magic = presetMagic;
    file->write(&header, sizeof header);
    file->write(settings, sizeof *settings);
    return kFileOk;
}

int readFilterPreset(FilterSettings* settings, BaseStorage* storage, std::string* fault) {
    PresetFileHeader header;
    if (!storage->read(&header, sizeof header)) return kFileReadError;
    const int version = lookupFileVersion(header.tag);
    uint16_t magic = header.magic;
    // Versions up to 2.0 wrote presets with the profile magic (unknown tags
    // included, so that they count as newer rather than as no preset).
    if (version <= kLastProfileMagicVersion && magic == profileMagic) magic = presetMagic;
    if (magic != presetMagic) return kFileWrongMagic;
    if (version == -1) return kFileNewerVersion;
    if (version < kFirstReadableVersion) return kFileOlderVersion;

    FilterSettings record;
    if (version < kFirstFullRecordVersion) {
        if (!storage->read(&record, kShortRecordBytes)) return kFileReadError;
        completeShortRecord(&record);
    } else if (!storage->read(&record, sizeof record)) {
        return kFileReadError;
    }
    // Out-of-range or non-finite values would reach the window's controls
    // and, through Apply, a "PrivateData" that every render refuses.
    if (std::string why = filterSettingsFault(record); !why.empty()) {
        if (fault != nullptr) *fault = std::move(why);
        return kFileReadError;
    }
    *settings = record;
    return kFileOk;
}

int saveFilterPreset(const FilterSettings* settings, const char* path) {
    MemFile file(kInitialCapacity, &standardAllocator);
    writeFilterPreset(settings, &file);
    return file.saveFile(path);
}

int loadFilterPreset(FilterSettings* settings, const char* path, std::string* fault) {
    MemFile file(&standardAllocator);
    switch (file.loadFile(path, kPresetFileSizeLimit, fault)) {
        case FileLoadResult::cannotRead:
            return kFileCannotOpen;
        case FileLoadResult::tooLarge:
            return kFileReadError;
        case FileLoadResult::loaded:
            break;
    }
    return readFilterPreset(settings, &file, fault);
}

}  // namespace lumora
