/*
 * Paints a frame around an image rectangle, and a text box under it, in device pixels, while the
 * scene measures the item in image units. The two meet in hintScale: boundingRect divides pixel
 * sizes by it, and paint multiplies the target by it after dropping the painter's transform. The
 * scale therefore has to match the view's zoom and must not be zero. Setters that affect the
 * extent announce the change before storing it; the colour setters just repaint.
 */
#include "ui/viewer/HintGraphicsItem.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace lumora {

HintGraphicsItem::HintGraphicsItem(QGraphicsItem* parent) : QAbstractGraphicsShapeItem(parent) {}

// Empty text still splits into one empty line, giving width 0 and the height of one line; paint
// then fills no background.
QSize HintGraphicsItem::calloutSize() const {
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    return QSize(widest, int(lines.size()) * metrics.height());
}

QRectF HintGraphicsItem::boundingRect() const {
    const int inner = innerLineVisible ? 1 : 0;
    // Pixels outside the target, in image units: a pen of 3 with inner lines takes 3 + 2 = 5
    // pixels, which is 2.5 units at scale 2.
    const double e = (pen().width() + 2 * inner) / hintScale;
    QRectF rect(targetRect.left(), targetRect.top(), targetRect.width(), targetRect.height());
    rect.adjust(-e, -e, e, e);
    if (calloutShown) {
        const QSize callout = calloutSize();
        rect.setHeight(rect.height() + callout.height() / hintScale);
        const double wide = callout.width() / hintScale;
        // The callout is centred, so extra width is shared by both sides: 50 units against a frame
        // of 35 adds 7.5 left and right.
        if (wide > rect.width()) {
            const double half = (wide - rect.width()) / 2;
            rect.adjust(-half, 0, half, 0);
        }
    }
    return rect;
}

void HintGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // Just the translation is used from here; the zoom comes from hintScale.
    const QTransform world = painter->worldTransform();
    // Device pixels from here on, so that line widths do not scale.
    painter->resetTransform();
    const double s = hintScale;
    const int x1 = int(std::floor(targetRect.left() * s + world.dx() + 0.5));
    const int y1 = int(std::floor(targetRect.top() * s + world.dy() + 0.5));
    // The last pixel inside the target, not the one after it: x1 = 25 and a width of 30 at scale 2
    // give x2 = 84.
    const int x2 = x1 + int(targetRect.width() * s) - 1;
    const int y2 = y1 + int(targetRect.height() * s) - 1;
    const int pw = pen().width();
    const int inner = innerLineVisible ? 1 : 0;
    // Offsets that keep the pen outside the target. With a pen of 3 and inner lines, a is 3 and b
    // is 2: the stroke covers x1 - 4 to x1 - 2, leaving x1 - 1 and x1 - 5 for the thin lines. b is
    // smaller because drawRect puts the right and bottom edges one pixel beyond a QRect.
    const int a = (pw + 1) / 2 + inner;
    const int b = pw / 2 + inner;

    painter->setPen(pen());
    painter->setBrush(brush());
    painter->drawRect(QRect(QPoint(x1 - a, y1 - a), QPoint(x2 + b, y2 + b)));
    if (innerLineVisible) {
        painter->setPen(QPen(innerLineColor, 0));
        painter->drawRect(QRectF(x1 - 1, y1 - 1, x2 - x1 + 2, y2 - y1 + 2));
        painter->drawRect(
            QRectF(x1 - pw - 2, y1 - pw - 2, x2 - x1 + 2 * pw + 4, y2 - y1 + 2 * pw + 4));
    }
    if (!calloutShown) return;
    const QFontMetrics metrics(font);
    const QSize callout = calloutSize();
    const int e = pw + 2 * inner;
    const int left = (x1 + x2 - callout.width()) / 2;
    // The first row below the frame, using the same extent as boundingRect.
    const int top = int(y2 + e + 1);
    if (callout.width() > 0) {
        painter->fillRect(QRect(left, top, callout.width(), callout.height()), calloutBrush);
    }
    painter->setPen(textColor);
    painter->setFont(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int k = 0; k < lines.size(); ++k) {
        const int x = (x1 + x2 - metrics.horizontalAdvance(lines[k])) / 2;
        painter->drawText(x, top + k * metrics.height() + metrics.ascent(), lines[k]);
    }
}

void HintGraphicsItem::setTargetRect(const QRect& rect) {
    // Has to come before the field changes, while boundingRect still gives the area the scene
    // knows; otherwise the scene's index goes stale and old pixels may remain.
    prepareGeometryChange();
    targetRect = rect;
    update();
}

void HintGraphicsItem::setCalloutShown(bool shown) {
    prepareGeometryChange();
    calloutShown = shown;
    update();
}

void HintGraphicsItem::setText(const QString& newText) {
    prepareGeometryChange();
    text = newText;
    update();
}

void HintGraphicsItem::setTextColor(const QColor& colour) {
    textColor = colour;
    update();
}

void HintGraphicsItem::setCalloutBrush(const QBrush& brush) {
    calloutBrush = brush;
    update();
}

void HintGraphicsItem::setInnerLineColor(const QColor& colour) {
    innerLineColor = colour;
    update();
}

void HintGraphicsItem::setInnerLineVisible(bool visible) {
    if (visible == innerLineVisible) return;
    prepareGeometryChange();
    innerLineVisible = visible;
    update();
}

void HintGraphicsItem::setScale(double scale) {
    if (scale == hintScale) return;
    prepareGeometryChange();
    hintScale = scale;
    update();
}

}  // namespace lumora
