/*
 * Picks a zoom whose window fits the screen area and then places a window of a given size.
 * fitZoomIndex yields the size and centredFrameWithin turns such a size into a position; neither
 * keeps any state.
 */
#include "ui/editor/WindowFitting.h"

#include <algorithm>

#include "app/WindowPlacement.h"

namespace lumora {

namespace {

// The zoom factors of the image views by index.
constexpr double kZoomFactors[12] = {0.05,      0.1, 0.125, 1.0 / 6.0, 0.2, 0.25,
                                     1.0 / 3.0, 0.5, 1.0,   2.0,       3.0, 4.0};

}  // namespace

int fitZoomIndex(QSize imageSize, QSize extra, QSize available, QSize* frameSize) {
    for (int index = 11; index >= 0; --index) {
        const double factor = kZoomFactors[index];
        if (factor > 1.0) continue;
        const int width = static_cast<int>(imageSize.width() * factor) + extra.width();
        const int height = static_cast<int>(imageSize.height() * factor) + extra.height();
        // Smaller factors can only shrink the size further, so the search ends here.
        if (width < 1 || height < 1) break;
        if (width <= available.width() && height <= available.height()) {
            if (frameSize != nullptr) *frameSize = QSize(width, height);
            return index;
        }
    }
    return -1;
}

QRect centredFrameWithin(const QRect& current, QSize frameSize, const QRect& available) {
    const QPoint centre = current.center();
    // QRect::center rounds down, hence the minus one: with the centre at 49, a width of 51 starts
    // at 49 - 25 = 24 and ends at 74, centred on 49 again.
    const QRect centred(centre.x() - (frameSize.width() - 1) / 2,
                        centre.y() - (frameSize.height() - 1) / 2, frameSize.width(),
                        frameSize.height());
    // The size is the window's to keep: only the corner comes from the rule.
    return QRect(frameOnScreens(centred, {available}).topLeft(), frameSize);
}

}  // namespace lumora
