#pragma once

#include <QRect>
#include <QVector>

namespace lumora {

// The rule every window of ours is placed by: a window's frame lies whole on
// the screens, title bar and bottom row included.

// The available areas of the attached screens, the primary screen's first.
QVector<QRect> screenAreas();

// The frame rectangle moved and shrunk as little as needed to lie whole on
// the areas: unchanged when it already lies within their union (across
// screens too); else shrunk to fit the area it overlaps most (on none, the
// nearest) and pushed inside it; its top-left corner, the title bar's end,
// is what stays on the area when the window cannot shrink enough. No areas:
// the frame as it is.
QRect frameOnScreens(const QRect& frame, const QVector<QRect>& areas);

}  // namespace lumora
