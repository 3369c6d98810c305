#pragma once

#include <string>

namespace lumora {

// Texts of the message boxes shown when saving or loading a preset or a
// profile failed: an opening naming the file (when given) and the reason for
// the result code. Codes without a reason add nothing.
std::string savePresetErrorMessage(std::string fileName, int code);
std::string loadPresetErrorMessage(std::string fileName, int code);
std::string saveProfileErrorMessage(std::string fileName, int code);
std::string loadProfileErrorMessage(std::string fileName, int code);

// A save message (of the builders above, for code) with the system's reason
// (errno) added where the code's text names a cause that may not be the
// one: code 1 says the file is used by another application, yet a missing
// or write-protected folder gives it too.
std::string withSystemReason(std::string message, int code, int systemError);

}  // namespace lumora
