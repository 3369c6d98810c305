#pragma once

#include <cstddef>
#include <string>

#include "imagefiles/CameraInfo.h"
#include "imagefiles/NumberText.h"

namespace lumora {

// The camera description: mode 0 header and detail lines, mode 1 maker and
// model on one line, mode 2 the detail lines; any other mode, or a record
// without `valid`, gives an empty text.
std::string describeCamera(const CameraInfo& info, int mode);

// The profile's fixed device fields: n zero bytes, then at most n - 1
// characters of describeCamera with mode 1 (name) or mode 2 (mode text).
void makeDeviceNameText(const CameraInfo& info, char* destination, size_t n);
void makeDeviceModeText(const CameraInfo& info, char* destination, size_t n);

// Default name of a profile file without its extension, from the model (or
// "Unknown device"); `detailed` adds the shooting values in parentheses,
// quality -1 adds no quality item. Empty unless `valid` is exactly 1.
std::string defaultProfileFileName(const CameraInfo& info, bool detailed, int quality);

// Value formatters of the texts above.
std::string trimSpaces(const std::string& text);  // 0x20 only
std::string formatFloatG(float value);            // "%g"
// Each empty while the value's flag is 0.
std::string sharpnessText(const CameraInfo& info);
std::string compressionText(const CameraInfo& info);
std::string noiseReductionText(const CameraInfo& info);
std::string exposureTimeText(const CameraInfo& info);
// The name of lightSource, whatever its flag.
std::string lightSourceText(const CameraInfo& info);

}  // namespace lumora
