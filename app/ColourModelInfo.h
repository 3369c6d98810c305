#pragma once

#include <cstdint>

namespace lumora {

// How the user interface names and colours the channels of one colour model.
struct ColourModelInfo {
    struct Channel {
        char longName[10];
        char shortName[5];
    };
    char modelName[30];
    Channel channels[3];
    uint8_t displayColours[3][4];  // per channel: red, green, blue, 0
};

// Indexed by the profile's colour model (0 RGB, 1 and 2 the luma models).
extern const ColourModelInfo colourModelInfo[3];

// The row of a colour model; a value outside 0..2 (never stored by a valid
// profile) gets the row of the luma model new profiles use.
const ColourModelInfo& colourModelInfoFor(int32_t colourModel);

}  // namespace lumora
