#pragma once

#include <string>

namespace lumora {

// Texts of the message boxes shown when saving or loading a preset or a
// profile failed: an opening naming the file (when given) and the reason for
// the result code. Codes without a reason add nothing.
std::string savePresetErrorMessage(std::string fileName, int code);
std::string loadPresetErrorMessage(std::string fileName, int code);
std::string saveProfileErrorMessage(std::string fileName, int code);
// The camera data (EXIF) of a profile saved to a file of its own.
std::string saveCameraDataErrorMessage(std::string fileName, int code);
std::string loadProfileErrorMessage(std::string fileName, int code);

enum class FileRole { savePreset, loadPreset, saveProfile, loadProfile, saveCameraData };

// What a failed save or load tells the user: the message of the builder for
// role and code, with the true cause. The code's own sentence stays where it
// is the cause: "used by another application" only for a busy file (EBUSY,
// ETXTBSY) or an unknown reason, "does not exist" only for a missing one
// (ENOENT); other open failures say the file cannot be written or read,
// with the system's reason (systemError, errno after the failure, 0 when
// none), or the writer's own where it refused the file (another user's
// link, a name too long: writeFailureReason), and a save whose folder on
// the way is missing, no folder or closed to the user names that folder
// before the system's reason (folderOnTheWayFault). A file the reader refused
// (code 2) names the refused value (`refusal`, the reader's own text), as
// the command-line tool does; a load that could not read the file (code 1)
// with a refusal says it as the reason (what stands at the name, as
// MemFile::loadFile names it).
std::string fileFailureMessage(FileRole role, const std::string& fileName, int code,
                               int systemError, const std::string& refusal = std::string());

}  // namespace lumora
