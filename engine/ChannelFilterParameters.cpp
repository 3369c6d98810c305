#include "ChannelFilterParameters.h"

namespace lumora {

const BaseFilterParameters baseFilterParameters = {
    {1.6f, 1.6f, 1.6f, 1.6f},  // noiseThresholds
    {1.0f, 1.0f, 1.0f, 1.0f},  // reductionAmounts
    0.0f,                      // temporalWeight
    {1.0f, 1.0f, 1.0f, 1.0f},  // sharpeningScales
    {1.0f, 1.0f, 1.0f, 1.0f},  // sharpeningAmounts
    0,                         // aggressiveSharpening
    0,                         // smoothEdges
    1,                         // secondaryNoiseTest
    0,                         // highResolution
    4,                         // bandCount
    2,                         // directionSet
};

}  // namespace lumora
