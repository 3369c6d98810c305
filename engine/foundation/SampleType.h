#pragma once

#include <cstdint>

namespace lumora {

// How an Image stores its samples. Float samples hold the working range 0..255.
enum SampleType : int32_t {
    stUInt8 = 0,
    stUInt16 = 1,
    stFloat = 2,
};

// Layout of interlaced material inside an Image.
enum FrameStructure : int32_t {
    fsFrame = 0,          // progressive frame
    fsField1 = 1,         // first field alone
    fsField2 = 2,         // second field alone
    fsFieldsStacked = 3,  // field 1 in the top half of the rows, field 2 in the bottom half
};

// Bytes per sample, indexed by SampleType.
inline constexpr int64_t bytesPerSampleTable[3] = {1, 2, 4};

// Sample types arrive from callers as plain integers; anything outside the
// table must not be used as an index.
constexpr bool isValidSampleType(SampleType type) {
    return type >= stUInt8 && type <= stFloat;
}

// 255 / 65535 rounded to single precision (bits 0x3B7F00FF): scales 16-bit
// samples to the working range.
inline constexpr float kUInt16ToWorkingScale = 0.0038910506f;

}  // namespace lumora
