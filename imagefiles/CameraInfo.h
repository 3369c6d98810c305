#pragma once

#include <cstdint>
#include <type_traits>

namespace lumora {

// Camera data read from EXIF. A plain record, copied whole; every value
// travels with a flag of its own and means nothing while that flag is 0.
// The cleared state (all bytes zero) means that nothing is known.
struct CameraInfo {
    CameraInfo() { clear(); }

    // Sets every byte to zero: texts empty, all values and flags 0.
    void clear();

    uint8_t valid;  // 1 once maker, model, software, resolution, exposure or ISO was taken
    char maker[32];
    char model[40];
    char software[96];
    int32_t height;     // 0 = unknown
    int32_t width;      // 0 = unknown
    float xResolution;  // dots per inch; set together with yResolution; 0 = unknown
    float yResolution;
    int32_t orientation;
    uint8_t hasOrientation;
    uint8_t hasExifDirectory;
    uint8_t flashFired;
    uint8_t hasFlash;
    float exposureTime;  // seconds
    uint8_t hasExposureTime;
    float fNumber;
    uint8_t hasFNumber;
    int32_t lightSource;  // EXIF LightSource code, shown as white balance
    uint8_t hasLightSource;
    int32_t meteringMode;
    uint8_t hasMeteringMode;
    int32_t exposureProgram;
    uint8_t hasExposureProgram;
    int32_t iso;
    uint8_t hasIso;
    float exposureIndex;
    uint8_t hasExposureIndex;
    int32_t compressedBits;  // whole bits per pixel; 255 = uncompressed
    uint8_t hasCompressedBits;
    // 0 normal, 1 soft, 2 hard, 3 none, 128..137 picture-control level + 128.
    // -1 without flag: the camera chose it automatically, so the Exif
    // Sharpness tag must not be taken later.
    int32_t sharpness;
    uint8_t hasSharpness;
    int32_t contrast;
    uint8_t hasContrast;
    int32_t saturation;
    uint8_t hasSaturation;
    int32_t highIsoNoiseReduction;  // 0 off, 2 low, 4 normal, 6 high; -1 unknown
    uint8_t hasHighIsoNoiseReduction;
};

static_assert(std::is_trivially_copyable_v<CameraInfo>, "CameraInfo is copied bytewise");

}  // namespace lumora
