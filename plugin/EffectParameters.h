#pragma once

#include <cstdint>

#include "engine/FilterRecords.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {

// "PrivateData": the effect's binary parameter as the host stores it.
constexpr int64_t kPrivateDataSize = 10096;
constexpr int64_t kPrivateDataFormatOffset = 0;    // i32 format word, 1
constexpr int64_t kPrivateDataSettingsOffset = 4;  // FilterSettings, 88 bytes
constexpr int64_t kPrivateDataProfileOffset = 92;  // profile block; all zeros = none
constexpr int64_t kPrivateDataProfileSize = 10000;
constexpr int64_t kPrivateDataEndWordOffset = 10092;  // i32: 0, or -1 once configured

// Radii the frame rings can hold; stored values outside are clamped.
constexpr int32_t kMaxTemporalRadius = 5;
int32_t clampedTemporalRadius(int32_t radius);

// The four visible parameters as the host holds them.
struct EffectParameterValues {
    int32_t videoScanType = 0;
    int32_t temporalRadius = 1;
    double temporalThreshold = 0.0;
    int32_t adaptiveFiltration = 0;
};

// The engine's temporal settings from the parameters: the radius clamped to
// 0..5, the threshold as the factor 1 + whole threshold / 100.
TemporalSettings makeTemporalSettings(const EffectParameterValues& values);

// The default "PrivateData": format word 1, the colour-model-1 filter
// settings and an empty profile area.
void fillDefaultPrivateData(uint8_t* block);

// Typed reads of the effect's parameters; a failing host call throws its code.
void readPrivateData(IAVXEffectContext* context, uint8_t* block);
EffectParameterValues readEffectParameters(IAVXEffectContext* context);
int32_t readTemporalRadius(IAVXEffectContext* context);

}  // namespace lumora
