#include "host/PrivateDataBlock.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/FileWriter.h"
#include "engine/foundation/RegularFile.h"
#include "host/StreamRead.h"
#include "profiles/SettingsValidation.h"

namespace lumora {

namespace {

constexpr size_t kSettingsOffset = 4;
constexpr size_t kProfileOffset = 92;
constexpr size_t kProfileBytes = 10000;
constexpr size_t kEndWordOffset = 10092;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool applyToPrivateData(std::vector<uint8_t>& block, const NoiseProfile& profile,
                        const FilterSettings& settings) {
    block.resize(kPrivateDataBytes, 0);
    const bool fits = profile.saveToBuffer(block.data() + kProfileOffset, int64_t(kProfileBytes),
                                           nullptr, false) == 0;
    std::memcpy(block.data() + kSettingsOffset, &settings, sizeof settings);
    const int32_t configured = -1;
    std::memcpy(block.data() + kEndWordOffset, &configured, sizeof configured);
    return fits;
}

FilterSettings privateDataSettings(const std::vector<uint8_t>& block) {
    FilterSettings settings;
    if (block.size() >= kSettingsOffset + sizeof settings) {
        std::memcpy(&settings, block.data() + kSettingsOffset, sizeof settings);
    }
    return settings;
}

std::string privateDataFault(const std::vector<uint8_t>& block) {
    if (block.size() != kPrivateDataBytes) return "the block does not hold 10096 bytes";
    NoiseProfile profile;
    const std::string fault =
        loadStoredProfile(block.data() + kProfileOffset, int64_t(kProfileBytes), profile);
    return fault.empty() ? filterSettingsFault(privateDataSettings(block)) : fault;
}

bool privateDataHasBuiltProfile(const std::vector<uint8_t>& block) {
    if (block.size() != kPrivateDataBytes) return false;
    NoiseProfile profile;
    const std::string fault =
        loadStoredProfile(block.data() + kProfileOffset, int64_t(kProfileBytes), profile);
    return fault.empty() && profile.analysis.built != 0;
}

bool readBlockFile(const std::string& path, std::vector<uint8_t>& block, std::string& error) {
    std::string reason;
    std::unique_ptr<std::FILE, FileCloser> file(openRegularFileStream(path, reason));
    if (!file) {
        error = "cannot load the block " + path + ": " + reason;
        return false;
    }
    block.assign(kPrivateDataBytes + 1, 0);
    const StreamRead read = readWhole(file.get(), block.data(), block.size());
    if (read.failed()) {
        error = "cannot load the block " + path + ": " + read.reason();
        return false;
    }
    if (read.got != kPrivateDataBytes) {
        error = path + " does not hold a block of 10096 bytes";
        return false;
    }
    block.resize(kPrivateDataBytes);
    return true;
}

bool writeBlockFile(const std::string& path, const std::vector<uint8_t>& block) {
    return writeWholeFile(path, block.data(), block.size());
}

}  // namespace lumora
