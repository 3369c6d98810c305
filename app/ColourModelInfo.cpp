/*
 * Tabulates the names and display colours of three colour models; the model value is the row
 * number, so the rows must keep their order.
 */
#include "app/ColourModelInfo.h"

#include "engine/NoiseProfile.h"

namespace lumora {

const ColourModelInfo colourModelInfo[3] = {
    {"RGB",
     {{"Red", "R"}, {"Green", "G"}, {"Blue", "B"}},
     {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}}},
    {"YCrCb",
     {{"Y", "Y"}, {"Cr", "Cr"}, {"Cb", "Cb"}},
     {{255, 255, 255, 0}, {255, 128, 128, 0}, {128, 128, 255, 0}}},
    {"YCrCb Symmetric",
     {{"Y", "Y"}, {"Cr", "Cr"}, {"Cb", "Cb"}},
     {{255, 255, 255, 0}, {255, 128, 128, 0}, {128, 128, 255, 0}}},
};

const ColourModelInfo& colourModelInfoFor(int32_t colourModel) {
    // Tested before indexing, since -1 or 3 would read outside the table.
    if (colourModel < cmRgb || colourModel > cmLumaMean) return colourModelInfo[cmLumaRec601];
    return colourModelInfo[colourModel];
}

}  // namespace lumora
