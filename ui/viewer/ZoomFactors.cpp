#include "ui/viewer/ZoomFactors.h"

namespace lumora {

const double ZoomFactorTable[kZoomFactorCount] = {0.05,      0.1, 0.125, 1.0 / 6.0, 0.2, 0.25,
                                                  1.0 / 3.0, 0.5, 1.0,   2.0,       3.0, 4.0};

double zoomFactorByIndex(int index) {
    return index >= 0 && index < kZoomFactorCount ? ZoomFactorTable[index] : -1.0;
}

QString displayModeName(int mode) {
    static const char* const names[kDisplayModeCount] = {
        "Normal", "R",     "G",       "B",      "Y",      "Cr",      "Cb",     "Y High",
        "Y Mid",  "Y Low", "Cr High", "Cr Mid", "Cr Low", "Cb High", "Cb Mid", "Cb Low"};
    return mode >= 0 && mode < kDisplayModeCount ? QString::fromLatin1(names[mode]) : QString();
}

}  // namespace lumora
