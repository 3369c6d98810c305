#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace lumora::artwork {

// The drawings of the compiled-in images. Each paints into the whole of
// `area` on a transparent image; the square icons are designed on an 18 x 18
// grid and scaled, so that every size keeps the same proportions and stroke
// weights. Colours come from one small palette so the set looks consistent.

namespace palette {
const QColor ink(58, 66, 76);
const QColor blue(47, 127, 208);
const QColor lightBlue(140, 196, 255);
const QColor violet(138, 92, 199);
const QColor green(58, 167, 109);
const QColor red(217, 83, 79);
const QColor yellow(240, 180, 41);
const QColor paper(250, 250, 250);
const QColor pale(226, 232, 240);
const QColor lightGrey(205, 205, 205);
}  // namespace palette

// Page and toolbar symbols.
void folder(QPainter& p, const QRectF& area, const QColor& accent, bool withArrow);
void disk(QPainter& p, const QRectF& area, const QColor& accent);
void trash(QPainter& p, const QRectF& area, const QColor& accent);
void undoArrow(QPainter& p, const QRectF& area);
void info(QPainter& p, const QRectF& area, bool white);
void eye(QPainter& p, const QRectF& area);
void sun(QPainter& p, const QRectF& area, bool adjusted);
void levelCurve(QPainter& p, const QRectF& area, const QColor& accent, bool sparkle);
void equalizerBars(QPainter& p, const QRectF& area, bool sparkle);
void knob(QPainter& p, const QRectF& area, bool sparkle);
void matchSquares(QPainter& p, const QRectF& area, const QColor& accent);
void calibrationTarget(QPainter& p, const QRectF& area);
void picture(QPainter& p, const QRectF& area, int arrow);  // arrow: 0 none, 1 in, 2 out
void pageGraph(QPainter& p, const QRectF& area);

// Channel and frequency pictures.
void channelDisc(QPainter& p, const QRectF& area, const QColor& left, const QColor& right);
void rgbDiscs(QPainter& p, const QRectF& area);
void lumaChromaDiscs(QPainter& p, const QRectF& area);
void frequencyWave(QPainter& p, const QRectF& area, const QColor& colour);
void grain(QPainter& p, const QRectF& area, int cell);
void stripes(QPainter& p, const QRectF& area, double period);

// Viewer layouts: 0 one view, 1 two by two, 2 one large and three small.
void viewerLayout(QPainter& p, const QRectF& area, int layout);

// Small controls of the reduced-brightness style sheet. state: 0 normal,
// 1 hover, 2 pressed, 3 disabled.
void checkBox(QPainter& p, const QRectF& area, bool checked, int state);
void radioButton(QPainter& p, const QRectF& area, bool checked, int state);
// direction: 0 up, 1 right, 2 down, 3 left.
void triangle(QPainter& p, const QRectF& area, int direction, const QColor& colour);
void chevron(QPainter& p, const QRectF& area, int direction, const QColor& colour);
void navigatorBadge(QPainter& p, const QRectF& area);
void cornerArrow(QPainter& p, const QRectF& area, bool top);
void crossCursor(QPainter& p, const QRectF& area);
// part: 0 top, 1 filler, 2 middle, 3 bottom.
void navigatorTab(QPainter& p, const QRectF& area, int part);

// Progress frames: done is the fraction shown, hole draws the empty ring,
// start marks where the ring begins.
void progressRing(QPainter& p, const QRectF& area, const QColor& colour, double done, bool hole,
                  bool start);

// Product mark and about-box images.
void productMark(QPainter& p, const QRectF& area);
void logoBanner(QPainter& p, const QRectF& area);
void logoStrip(QPainter& p, const QRectF& area, bool texture);

}  // namespace lumora::artwork
