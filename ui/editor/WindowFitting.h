#pragma once

#include <QRect>
#include <QSize>

namespace lumora {

// Sizing of the editor window so that it shows the whole frame at the
// largest zoom factor up to 100 % that fits the screen.

// The zoom index (into the views' table of twelve factors, index 8 = 100 %)
// whose window size, imageSize x factor + extra, fits into available; only
// factors up to 1 are tried, largest first. -1 when none fits (or the size
// falls below one pixel first). *frameSize gets the window size of the
// index found.
int fitZoomIndex(QSize imageSize, QSize extra, QSize available, QSize* frameSize);

// The frame rectangle of the given size centred where current was, kept
// inside available: it starts at or right of (below) the available left
// (top) edge and ends at or left of (above) its right (bottom) edge, the
// start winning when the frame is larger than the area.
QRect centredFrameWithin(const QRect& current, QSize frameSize, const QRect& available);

}  // namespace lumora
