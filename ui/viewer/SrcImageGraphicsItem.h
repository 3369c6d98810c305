#pragma once

#include "ui/viewer/OwnDrawGraphicsItem.h"

namespace lumora {

class AbstractDrawer;

// The image of a view: as large as the drawer's image at construction, it
// paints through the drawer, which it does not own.
class SrcImageGraphicsItem : public OwnDrawGraphicsItem {
public:
    SrcImageGraphicsItem(AbstractDrawer* drawer, const QRectF& bounds,
                         QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override { return bounds; }
    void drawContent(QImage* device, const QRectF& exposed, double zoom) override;

    QRectF bounds;
    AbstractDrawer* drawer;
};

}  // namespace lumora
