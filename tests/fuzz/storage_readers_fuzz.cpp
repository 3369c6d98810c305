// Feeds arbitrary bytes to the three readers of stored data: the profile file
// reader, the preset reader and the host parameter block reader. The first
// byte chooses the reader, the rest is the stored data. Besides staying in
// bounds, whatever a reader accepts must write back and read again to the
// same content, and a profile it accepts must be one the filter can use.
// What a reader and its round trip take from the heap stays within the
// format's own bound (three profiles of the largest size a file may have:
// read, written back, read again) besides copies of the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/ProfileUsability.h"
#include "profiles/FileVersionTag.h"
#include "profiles/MemFile.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileFile.h"
#include "tests/fuzz/FuzzMemoryBound.h"

namespace {

using namespace lumora;

constexpr int64_t kHostBlockSize = 10000;

void requireSameProfile(const NoiseProfile& a, const NoiseProfile& b) {
    if (a.checksum != b.checksum || a.analysis.built != b.analysis.built ||
        a.sourceImageHash != b.sourceImageHash) {
        std::abort();
    }
}

void fuzzProfileFile(const uint8_t* data, size_t size) {
    MemFile file(int64_t(size), &standardAllocator);
    file.write(data, int64_t(size));
    file.setPosition(0, false);
    NoiseProfile profile;
    bool needsRebuild = false;
    const int result = profile.read(&file, &needsRebuild);
    // The same reader with its reason: the same answer, a reason only for a
    // profile it refuses as unusable.
    file.setPosition(0, false);
    NoiseProfile again;
    std::string fault;
    if (readNoiseProfile(&file, again, nullptr, &fault) != result) std::abort();
    if (!fault.empty() && result != kFileReadError) std::abort();
    if (result != kFileOk) return;
    // Nothing the filter cannot use gets through.
    if (!noiseProfileFault(profile).empty()) std::abort();

    MemFile saved(&standardAllocator);
    profile.write(&saved, true, true);
    saved.setPosition(0, false);
    NoiseProfile reloaded;
    if (reloaded.read(&saved, &needsRebuild) != kFileOk || needsRebuild) std::abort();
    requireSameProfile(profile, reloaded);
}

void fuzzPreset(const uint8_t* data, size_t size) {
    MemFile file(int64_t(size), &standardAllocator);
    file.write(data, int64_t(size));
    file.setPosition(0, false);
    FilterSettings settings = defaultFilterSettings[0];
    if (readFilterPreset(&settings, &file) != kFileOk) return;

    MemFile saved(&standardAllocator);
    writeFilterPreset(&settings, &saved);
    saved.setPosition(0, false);
    FilterSettings reloaded;
    if (readFilterPreset(&reloaded, &saved) != kFileOk || reloaded != settings) std::abort();
}

// The host hands over a fixed-size block; shorter data is zero-padded.
void fuzzHostBlock(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(size_t(kHostBlockSize), 0);
    std::memcpy(block.data(), data, std::min(size, block.size()));
    NoiseProfile profile;
    if (profile.loadFromBuffer(block.data(), kHostBlockSize, nullptr) != kFileOk) {
        return;
    }
    int64_t length = 0;
    if (profile.saveToBuffer(block.data(), kHostBlockSize, &length, false) != kFileOk) {
        return;  // a large EXIF block may not fit again
    }
    NoiseProfile reloaded;
    if (reloaded.loadFromBuffer(block.data(), kHostBlockSize, nullptr) != kFileOk) {
        std::abort();
    }
    profile.releaseNoiseSample();
    requireSameProfile(profile, reloaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* stored = data + 1;
    const size_t storedSize = size - 1;
    lumora::fuzz::HeapPeak heap;
    heap.begin();
    switch (data[0] % 3) {
        case 0:
            fuzzProfileFile(stored, storedSize);
            break;
        case 1:
            fuzzPreset(stored, storedSize);
            break;
        default:
            fuzzHostBlock(stored, storedSize);
            break;
    }
    heap.require(3 * kProfileFileSizeLimit + 4 * int64_t(size) + kHostBlockSize,
                 "the stored data's read");
    return 0;
}
