#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>

namespace lumora {

namespace {

// Room around the text, in device pixels.
constexpr int kTextPadding = 6;
constexpr int kTextInset = 2;

QFont labelFont() {
    QFont font;
    font.setWeight(QFont::Bold);
    font.setBold(true);
    if (font.pointSize() > 0) {
        font.setPointSize(font.pointSize() + 2);
    } else {
        font.setPixelSize(font.pixelSize() + 2);
    }
    return font;
}

}  // namespace

QString previewLabelText(bool showOriginal, int progress) {
    if (progress == -1) {
        return showOriginal ? QCoreApplication::translate("QObject", "Original")
                            : QCoreApplication::translate("QObject", "Filtered");
    }
    return QCoreApplication::translate("QObject", "%1%").arg(progress, 0, 10, QLatin1Char(' '));
}

ZoomViewLabelGraphicsItem::ZoomViewLabelGraphicsItem(QGraphicsItem* parent)
    : QAbstractGraphicsShapeItem(parent), font(labelFont()) {}

QRectF ZoomViewLabelGraphicsItem::textRect(const QString& labelText) const {
    const QFontMetrics metrics(font);
    const double w = (metrics.horizontalAdvance(labelText) + kTextPadding) / labelScale;
    const double h = (metrics.height() + kTextPadding) / labelScale;
    const double ax = anchorPoint.x();
    const double ay = anchorPoint.y();
    switch (anchorCorner) {
        case topLeft:
            return QRectF(ax, ay, w, h);
        case topRight:
            return QRectF(ax - w, ay, w, h);
        case bottomLeft:
            return QRectF(ax, ay - h, w, h);
        default:
            return QRectF(ax - w, ay - h, w, h);
    }
}

QRectF ZoomViewLabelGraphicsItem::boundingRect() const {
    return textRect(text);
}

QRectF ZoomViewLabelGraphicsItem::maximalPreviewLabelRect() const {
    QRectF united;
    for (bool showOriginal : {true, false}) {
        for (int progress : {-1, 100}) {
            united |= textRect(previewLabelText(showOriginal, progress));
        }
    }
    return united;
}

void ZoomViewLabelGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*,
                                      QWidget*) {
    if (text.isEmpty()) return;
    const QTransform world = painter->worldTransform();
    const QPoint anchor(qRound(labelScale * anchorPoint.x() + world.dx()),
                        qRound(labelScale * anchorPoint.y() + world.dy()));
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text);
    const bool right = anchorCorner == topRight || anchorCorner == bottomRight;
    const bool top = anchorCorner == topLeft || anchorCorner == topRight;
    const int dx = right ? -width - kTextInset : kTextInset;
    const int dy = top ? metrics.ascent() + kTextInset : -metrics.descent() - kTextInset;
    const QPoint origin = anchor + QPoint(dx, dy);

    painter->save();
    painter->resetTransform();
    painter->setFont(font);
    painter->setPen(Qt::black);
    for (int i = -1; i <= 1; ++i) {
        for (int j = -1; j <= 1; ++j) painter->drawText(origin + QPoint(i, j), text);
    }
    painter->setPen(Qt::white);
    painter->drawText(origin, text);
    painter->restore();
}

void ZoomViewLabelGraphicsItem::setText(const QString& newText) {
    if (newText == text) return;
    prepareGeometryChange();
    text = newText;
    update();
}

void ZoomViewLabelGraphicsItem::setScale(double newScale) {
    if (newScale == labelScale) return;
    prepareGeometryChange();
    labelScale = newScale;
    update();
}

void ZoomViewLabelGraphicsItem::setAnchor(int corner, const QPointF& point) {
    if (corner == anchorCorner && qFuzzyCompare(point.x() + 1.0, anchorPoint.x() + 1.0) &&
        qFuzzyCompare(point.y() + 1.0, anchorPoint.y() + 1.0)) {
        return;
    }
    prepareGeometryChange();
    anchorCorner = corner;
    anchorPoint = point;
    update();
}

void ZoomViewLabelGraphicsItem::setPreviewText(bool showOriginal, int progress) {
    setText(previewLabelText(showOriginal, progress));
}

}  // namespace lumora
