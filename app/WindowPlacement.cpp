#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <algorithm>

namespace lumora {

namespace {

qint64 areaOf(const QRect& r) {
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

// How far apart two rectangles are: 0 when they touch or overlap.
qint64 gapBetween(const QRect& a, const QRect& b) {
    const qint64 dx = std::max({0, b.left() - a.right() - 1, a.left() - b.right() - 1});
    const qint64 dy = std::max({0, b.top() - a.bottom() - 1, a.top() - b.bottom() - 1});
    return dx * dx + dy * dy;
}

// The area the frame overlaps most; when it overlaps none, the nearest
// (the first of equals).
int targetArea(const QRect& frame, const QVector<QRect>& areas) {
    int best = 0;
    qint64 bestOverlap = 0;
    for (int i = 0; i < areas.size(); ++i) {
        const qint64 overlap = areaOf(frame.intersected(areas[i]));
        if (overlap > bestOverlap) {
            best = i;
            bestOverlap = overlap;
        }
    }
    if (bestOverlap > 0) return best;
    for (int i = 1; i < areas.size(); ++i) {
        if (gapBetween(frame, areas[i]) < gapBetween(frame, areas[best])) best = i;
    }
    return best;
}

bool liesWithin(const QRect& frame, const QVector<QRect>& areas) {
    QRegion rest(frame);
    for (const QRect& area : areas) rest -= area;
    return rest.isEmpty();
}

// The start of a span of the given length inside the area's span; the
// area's start wins when the span is longer.
int startWithin(int start, int length, int areaStart, int areaLength) {
    return std::max(std::min(start, areaStart + areaLength - length), areaStart);
}

}  // namespace

QVector<QRect> screenAreas() {
    QVector<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) areas.push_back(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) areas.push_back(screen->availableGeometry());
    }
    return areas;
}

QRect frameOnScreens(const QRect& frame, const QVector<QRect>& areas) {
    if (areas.isEmpty() || liesWithin(frame, areas)) return frame;
    const QRect area = areas[targetArea(frame, areas)];
    const QSize size = frame.size().boundedTo(area.size());
    return QRect(startWithin(frame.x(), size.width(), area.left(), area.width()),
                 startWithin(frame.y(), size.height(), area.top(), area.height()), size.width(),
                 size.height());
}

}  // namespace lumora
