#pragma once

#include <QGraphicsItem>

class QImage;

namespace lumora {

// A graphics item that computes its own pixels: each paint renders exactly
// the exposed part at device resolution into an image and puts that image
// on the device unscaled.
class OwnDrawGraphicsItem : public QGraphicsItem {
public:
    explicit OwnDrawGraphicsItem(QGraphicsItem* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // Fills the device (Format_RGB32) with the part `exposed` (item
    // coordinates) at `zoom` device pixels per item unit.
    virtual void drawContent(QImage* device, const QRectF& exposed, double zoom) = 0;
};

}  // namespace lumora
