/*
 * Turns a file role, a result code and the failure's details into the text shown to the user. The
 * public builders each hand an opening and a constant reason table to buildMessage.
 * fileFailureMessage reaches them through codeMessage and either keeps the code's own sentence or
 * asks for the opening alone and adds a sentence and reason of its own. Nothing here reads errno,
 * so the caller has to save it right after the failure and pass it in.
 */
#include "profiles/FileErrorMessages.h"

#include <cerrno>
#include <cstring>

#include "engine/foundation/WriteDestination.h"

namespace lumora {

namespace {

// Reasons indexed by result code; null where a code has none.
constexpr int kReasonCount = 7;
using ReasonTable = const char* const[kReasonCount];

constexpr const char* kFileInUse =
    "Cannot write to specified file because it is used by another application.";
constexpr const char* kNoSuchFile = "Specified file does not exist on the hard drive.";
constexpr const char* kFormatError = "File reading error or format error.";

// Slots without an initialiser are null, so codes 3 to 6 add no sentence for a preset save.
ReasonTable savePresetReasons = {nullptr, kFileInUse,
                                 "Error during saving preset to the hard drive."};
// Code 3, a caller's block that is too small, has no sentence here and yields the opening alone.
ReasonTable saveProfileReasons = {nullptr, kFileInUse,
                                  "Error during saving profile to the hard drive."};
// Code 3 has a meaning of its own in this table: the profile holds no camera data.
ReasonTable saveCameraDataReasons = {nullptr, kFileInUse,
                                     "Error during saving camera data to the hard drive.",
                                     "The device noise profile holds no camera data."};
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
// Codes 1 to 5 keep the order of the preset table; code 6 has a sentence only here.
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

// The table is taken by reference to an array of kReasonCount, so a table of another length does
// not compile. An empty file name drops the opening, and with code 0 the result is then an empty
// string.
std::string buildMessage(const char* opening, const std::string& fileName, int code,
                         ReasonTable& reasons) {
    std::string message;
    if (!fileName.empty()) message = opening + fileName + ".\n\n";
    // The range test has to come before the lookup: codes such as -1 or 7 would read outside the
    // table.
    if (code >= 0 && code < kReasonCount && reasons[code] != nullptr) message += reasons[code];
    return message;
}

// A role not listed here counts as a load: it gets the "Cannot read" wording and skips the
// writer's own checks.
bool isSave(FileRole role) {
    return role == FileRole::savePreset || role == FileRole::saveProfile ||
           role == FileRole::saveCameraData;
}

std::string codeMessage(FileRole role, const std::string& fileName, int code) {
    switch (role) {
        case FileRole::savePreset:
            return savePresetErrorMessage(fileName, code);
        case FileRole::saveProfile:
            return saveProfileErrorMessage(fileName, code);
        case FileRole::saveCameraData:
            return saveCameraDataErrorMessage(fileName, code);
        case FileRole::loadPreset:
            return loadPresetErrorMessage(fileName, code);
        case FileRole::loadProfile:
            return loadProfileErrorMessage(fileName, code);
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new role is not handled above.
    return {};
}

bool isBusy(int systemError) {
    return systemError == EBUSY || systemError == ETXTBSY;
}

// Whether the sentence for an open failure (code 1) names the true cause.
// A load's refusal is a cause the system's reason does not say (what stands
// at the name).
bool codeSentenceIsTheCause(FileRole role, int systemError, const std::string& refusal) {
    // An error of 0 means the cause is unknown, and the "used by another application" sentence is
    // then kept.
    if (isSave(role)) return systemError == 0 || isBusy(systemError);
    return systemError == ENOENT && refusal.empty();
}

std::string systemReason(int systemError) {
    // Copied into a string because a later strerror call may overwrite its buffer. Error 0 gets
    // here only for a load that failed to open with no refusal text.
    const std::string reason = systemError != 0 ? std::strerror(systemError) : "not a regular file";
    return "\n\nThe system's reason: " + reason + ".";
}

// A save the writer itself refused (another user's link, a name too long)
// says the writer's reason; one that a folder on the way kept from being
// made names that folder, then the system's reason; any other says the
// system's.
std::string failureReason(FileRole role, const std::string& fileName, int systemError) {
    if (isSave(role) && systemError != 0) {
        const std::string reason = writeFailureReason(fileName, systemError);
        // Compares the texts: one that differs from the system's wording is the writer's own
        // reason and replaces it. Equal texts mean the writer had nothing to add, so the folders
        // are checked next.
        if (reason != std::strerror(systemError)) return "\n\nThe reason: " + reason + ".";
        const std::string folder = folderOnTheWayFault(fileName);
        if (!folder.empty()) return "\n\nThe reason: " + folder + "." + systemReason(systemError);
    }
    // Loads come straight here, as do saves for which neither the writer nor a folder explains the
    // failure.
    return systemReason(systemError);
}

}  // namespace

std::string savePresetErrorMessage(std::string fileName, int code) {
    return buildMessage("Lumora tried to save filter preset to file:\n", fileName, code,
                        savePresetReasons);
}

std::string saveCameraDataErrorMessage(std::string fileName, int code) {
    return buildMessage(
        "Lumora tried to save the camera data of the device noise profile to "
        "file:\n",
        fileName, code, saveCameraDataReasons);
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

std::string fileFailureMessage(FileRole role, const std::string& fileName, int code,
                               int systemError, const std::string& refusal) {
    // A busy file is the one cause the "used by another application"
    // sentence names, whichever step of the save met it.
    if (isSave(role) && code == 2 && isBusy(systemError)) code = 1;
    // Must follow the busy remapping above. A save with code 2 and EBUSY is now code 1, passes as
    // the true cause and keeps its sentence; a save with code 1 and EACCES enters this branch and
    // says "Cannot write to specified file." instead.
    if (code == 1 && !codeSentenceIsTheCause(role, systemError, refusal)) {
        const char* cannot =
            isSave(role) ? "Cannot write to specified file." : "Cannot read specified file.";
        // A load's refusal text wins over the system's reason, even when the error is ENOENT.
        const std::string reason = !isSave(role) && !refusal.empty()
                                       ? "\n\nThe reason: " + refusal + "."
                                       : failureReason(role, fileName, systemError);
        // Code 0 is null in every table, so this gives just the opening; a sentence in slot 0
        // would appear ahead of this one.
        return codeMessage(role, fileName, 0) + cannot + reason;
    }
    std::string message = codeMessage(role, fileName, code);
    // A save still at code 1 here is busy or has error 0; the latter adds no reason, since there
    // is none to name.
    if (isSave(role) && (code == 1 || code == 2) && systemError != 0) {
        message += failureReason(role, fileName, systemError);
    }
    if (!isSave(role) && code == 2 && !refusal.empty()) {
        message += "\n\nThe value refused: " + refusal + ".";
    }
    return message;
}

}  // namespace lumora
