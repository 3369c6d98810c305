#pragma once

#include <QSize>
#include <algorithm>
#include <cmath>

namespace lumora::testing {

// One axis of a zoomable view, worked out from the scrolling rules alone so
// that the tests compare the view with the rules, not with itself. Images in
// the tests have even zoomed extents, so the centring margin is exact.
struct ScrollAxis {
    int image = 0;      // image extent in pixels
    double factor = 1;  // zoom factor
    int viewport = 0;   // viewport extent: widget extent less a bar across the axis

    int zoomed() const { return int(image * factor); }
    // The range ends where the zoomed image's far edge meets the viewport's.
    int maximum() const { return std::max(0, zoomed() - viewport); }
    // An image shorter than the viewport sits in its middle (whole pixels).
    int margin() const { return zoomed() < viewport ? viewport / 2 - zoomed() / 2 : 0; }
    // The image coordinate under viewport position pos at scroll value.
    double sceneAt(int pos, int value) const { return (pos + value - margin()) / factor; }
    // The value that puts image coordinate scenePos under viewport position pos.
    int valueHolding(double scenePos, int pos) const {
        return std::clamp(int(std::lround(scenePos * factor)) - pos, 0, maximum());
    }
    // The visible part of the image is [visibleStart, visibleEnd).
    double visibleStart(int value) const { return std::max(0.0, sceneAt(0, value)); }
    double visibleEnd(int value) const {
        return std::min(double(image), sceneAt(viewport - 1, value));
    }
    // The navigator's move: the range scaled by the position over the free
    // extent (the image extent not shown); an axis without one keeps value.
    int valueShowing(int imagePos, int value) const {
        const double free = image - (visibleEnd(value) - visibleStart(value));
        if (free <= 0) return value;
        return std::min(maximum(), int(double(maximum()) * imagePos / free));
    }
};

// Both axes of a view of the given widget size; a horizontal bar takes e
// from the viewport's height, a vertical one from its width.
struct ScrollAxes {
    ScrollAxis x;
    ScrollAxis y;
};

inline ScrollAxes scrollAxes(QSize image, double factor, QSize widget, bool hBar, bool vBar,
                             int e) {
    return {{image.width(), factor, widget.width() - (vBar ? e : 0)},
            {image.height(), factor, widget.height() - (hBar ? e : 0)}};
}

}  // namespace lumora::testing
