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

}  // namespace lumora
