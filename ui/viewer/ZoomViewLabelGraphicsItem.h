#pragma once

#include <QAbstractGraphicsShapeItem>
#include <QFont>
#include <QString>

namespace lumora {

// "Original" or "Filtered" for progress -1, else the progress as "N%".
QString previewLabelText(bool showOriginal, int progress);

// A text label over an image, drawn at constant screen size in white with a
// one-pixel black outline, anchored by one of its corners to a scene point.
class ZoomViewLabelGraphicsItem : public QAbstractGraphicsShapeItem {
public:
    enum Corner { topLeft = 0, topRight = 1, bottomLeft = 2, bottomRight = 3 };

    explicit ZoomViewLabelGraphicsItem(QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Each does nothing when the value is unchanged.
    void setText(const QString& text);
    // The view's zoom factor: the label keeps its screen size.
    void setScale(double scale);
    void setAnchor(int corner, const QPointF& point);
    void setPreviewText(bool showOriginal, int progress);

    // The label's rectangle in scene units for a text.
    QRectF textRect(const QString& text) const;
    // Large enough for every preview text, so that a view can test whether
    // the label fits before showing it.
    QRectF maximalPreviewLabelRect() const;

    QString text;
    QPointF anchorPoint;
    QFont font;
    int anchorCorner = topLeft;
    double labelScale = 1.0;  // the view's zoom factor
};

}  // namespace lumora
