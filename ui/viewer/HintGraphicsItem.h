#pragma once

#include <QAbstractGraphicsShapeItem>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

namespace lumora {

// Outlines a rectangle of the image with crisp lines of the pen's pixel
// width at any zoom, optionally flanked by thin lines of a second colour,
// and can show a text box (the callout) centred under it. The owning view
// sets pen and brush through the base class and the scale on every zoom.
class HintGraphicsItem : public QAbstractGraphicsShapeItem {
public:
    explicit HintGraphicsItem(QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void setTargetRect(const QRect& rect);
    void setCalloutShown(bool shown);
    void setText(const QString& text);
    void setTextColor(const QColor& colour);
    void setCalloutBrush(const QBrush& brush);
    void setInnerLineColor(const QColor& colour);
    void setInnerLineVisible(bool visible);
    // The view's zoom factor: device pixels per image pixel.
    void setScale(double scale);

    QRect targetRect;
    bool calloutShown = false;
    QString text;
    QFont font;
    QColor textColor;
    QBrush calloutBrush;
    QColor innerLineColor;
    bool innerLineVisible = false;
    double hintScale = 1.0;

private:
    // The callout's width and height in device pixels.
    QSize calloutSize() const;
};

}  // namespace lumora
