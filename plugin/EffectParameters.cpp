#include "plugin/EffectParameters.h"

#include <cstring>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "platform/acf/AcfComponentKit.h"
#include "platform/acf/AcfDefinitions.h"
#include "plugin/ComponentIds.h"
#include "plugin/TemporalThreshold.h"

namespace lumora {

namespace {

void readParameter(IAVXEffectContext* context, const acfUID& id, const acfUID& type, void* value,
                   uint32_t size) {
    AcfPtr<IAVXParameter> parameter;
    acfCheck(context->getParameter(id, parameter.put()), parameter);
    acfCheck(parameter->getValue(type, value, size));
}

int32_t readInt32(IAVXEffectContext* context, const acfUID& id, const acfUID& type) {
    int32_t value = 0;
    readParameter(context, id, type, &value, sizeof value);
    return value;
}

}  // namespace

int32_t clampedTemporalRadius(int32_t radius) {
    if (radius < 0) return 0;
    return radius > kMaxTemporalRadius ? kMaxTemporalRadius : radius;
}

TemporalSettings makeTemporalSettings(const EffectParameterValues& values) {
    TemporalSettings temporal;
    temporal.temporalRadius = clampedTemporalRadius(values.temporalRadius);
    temporal.thresholdFactor = temporalThresholdFactor(values.temporalThreshold);
    temporal.interlaced = values.videoScanType != 0 ? 1 : 0;
    temporal.adaptiveMode = values.adaptiveFiltration != 0 ? 5 : 0;
    return temporal;
}

void fillDefaultPrivateData(uint8_t* block) {
    std::memset(block, 0, kPrivateDataSize);
    const int32_t formatWord = 1;
    std::memcpy(block + kPrivateDataFormatOffset, &formatWord, sizeof formatWord);
    std::memcpy(block + kPrivateDataSettingsOffset, &defaultFilterSettings[cmLumaRec601],
                sizeof(FilterSettings));
}

void readPrivateData(IAVXEffectContext* context, uint8_t* block) {
    readParameter(context, kPrivateDataParameterId, kACFType_Binary, block, kPrivateDataSize);
}

EffectParameterValues readEffectParameters(IAVXEffectContext* context) {
    EffectParameterValues values;
    values.temporalRadius = readInt32(context, kTemporalRadiusParameterId, kACFType_Int32);
    values.videoScanType = readInt32(context, kVideoScanTypeParameterId, kACFType_Int32);
    readParameter(context, kTemporalThresholdParameterId, kACFType_Double,
                  &values.temporalThreshold, sizeof values.temporalThreshold);
    values.adaptiveFiltration =
        readInt32(context, kAdaptiveFiltrationParameterId, kACFType_Boolean);
    return values;
}

int32_t readTemporalRadius(IAVXEffectContext* context) {
    return readInt32(context, kTemporalRadiusParameterId, kACFType_Int32);
}

}  // namespace lumora
