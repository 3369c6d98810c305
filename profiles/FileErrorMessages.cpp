#include "profiles/FileErrorMessages.h"

#include <cerrno>
#include <cstring>

namespace lumora {

namespace {

// Reasons indexed by result code; null where a code has none.
constexpr int kReasonCount = 7;
using ReasonTable = const char* const[kReasonCount];

constexpr const char* kFileInUse =
    "Cannot write to specified file because it is used by another application.";
constexpr const char* kNoSuchFile = "Specified file does not exist on the hard drive.";
constexpr const char* kFormatError = "File reading error or format error.";

ReasonTable savePresetReasons = {nullptr, kFileInUse,
                                 "Error during saving preset to the hard drive."};
ReasonTable saveProfileReasons = {nullptr, kFileInUse,
                                  "Error during saving profile to the hard drive."};
ReasonTable loadPresetReasons = {
    nullptr,
    kNoSuchFile,
    kFormatError,
    "Specified file is not valid preset file.",
    "Specified file contains a preset saved by an older version of Lumora.\nIt cannot be used "
    "with this version of the software.",
    "Specified file contains a preset saved by a newer version of Lumora.\nIt cannot be used "
    "with this version of the software.",
};
ReasonTable loadProfileReasons = {
    nullptr,
    kNoSuchFile,
    kFormatError,
    "Specified file is not valid device noise profile file.",
    "Specified file contains a device noise profile built with \nan older version of "
    "Lumora.\nIt cannot be used with this version of the software.",
    "Specified file contains a device noise profile built with \na newer version of "
    "Lumora.\nIt cannot be used with this version of the software.",
    "Lumora tried to load and automatically re-build a device noise profile\nbuilt with an "
    "older version of the software.\n\nRe-building this profile is impossible because it does "
    "not contain\na noise sample necessary for noise analysis.",
};

std::string buildMessage(const char* opening, const std::string& fileName, int code,
                         ReasonTable& reasons) {
    std::string message;
    if (!fileName.empty()) message = opening + fileName + ".\n\n";
    if (code >= 0 && code < kReasonCount && reasons[code] != nullptr) message += reasons[code];
    return message;
}

}  // namespace

std::string withSystemReason(std::string message, int code, int systemError) {
    const bool inUse = systemError == EBUSY || systemError == ETXTBSY;
    if (code == 1 && systemError != 0 && !inUse) {
        message += std::string("\n\nThe system's reason: ") + std::strerror(systemError) + ".";
    }
    return message;
}

std::string savePresetErrorMessage(std::string fileName, int code) {
    return buildMessage("Lumora tried to save filter preset to file:\n", fileName, code,
                        savePresetReasons);
}

std::string loadPresetErrorMessage(std::string fileName, int code) {
    return buildMessage("Lumora tried to load filter preset from file:\n ", fileName, code,
                        loadPresetReasons);
}

std::string saveProfileErrorMessage(std::string fileName, int code) {
    return buildMessage("Lumora tried to save device noise profile to file:\n", fileName, code,
                        saveProfileReasons);
}

std::string loadProfileErrorMessage(std::string fileName, int code) {
    return buildMessage("Lumora tried to load device noise profile from file:\n ", fileName, code,
                        loadProfileReasons);
}

}  // namespace lumora
