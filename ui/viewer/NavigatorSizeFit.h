#pragma once

#include <QSize>

namespace lumora {

// The navigator panel size whose content (the panel less chromeW by chromeH)
// has the given aspect ratio and diagonal, widened to the minimum and cut to
// the maximum. Degenerate images (one pixel wide) and tiny parents give a
// valid size: the divisors are kept at 1 or more and no side goes negative.
QSize fitNavigatorSize(double aspect, double diagonal, int minW, int minH, int chromeW, int chromeH,
                       int maxW, int maxH);

}  // namespace lumora
