/*
 * Computes a panel size from an aspect ratio and a diagonal, then applies the minimum and after it
 * the maximum, so the maximum wins where the two conflict.
 */
#include "ui/viewer/NavigatorSizeFit.h"

#include <algorithm>
#include <cmath>

namespace lumora {

QSize fitNavigatorSize(double aspect, double diagonal, int minW, int minH, int chromeW, int chromeH,
                       int maxW, int maxH) {
    // From width = k * aspect and height = k: aspect 4/3 and diagonal 250 give k = 150, a content
    // of 200 by 150.
    const double k = diagonal / std::sqrt(aspect * aspect + 1.0);
    int w = static_cast<int>(k * aspect + chromeW + 0.5);
    int h = static_cast<int>(chromeH + k + 0.5);
    if (w < minW) {
        // A content width of 0 (a one-pixel-wide image) would divide by zero.
        h = static_cast<int>(double(minW - chromeW) / std::max(1, w - chromeW) * h);
        w = minW;
    }
    if (h < minH) {
        w = static_cast<int>(double(minH - chromeH) / std::max(1, h - chromeH) * w);
        h = minH;
    }
    if (h > maxH) {
        h = maxH;
        w = static_cast<int>((maxH - chromeH) * aspect + chromeW);
    }
    if (w > maxW) {
        w = maxW;
        h = static_cast<int>((maxW - chromeW) / aspect + chromeH);
    }
    return QSize(std::max(0, w), std::max(0, h));
}

}  // namespace lumora
