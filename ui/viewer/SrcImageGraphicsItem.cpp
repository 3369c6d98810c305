/*
 * Hands each paint request to a borrowed drawer, which must outlive the item, and paints nothing
 * when the drawer is null; the bounds come straight from the constructor.
 */
#include "ui/viewer/SrcImageGraphicsItem.h"

#include "ui/viewer/AbstractDrawer.h"

namespace lumora {

SrcImageGraphicsItem::SrcImageGraphicsItem(AbstractDrawer* imageDrawer, const QRectF& imageBounds,
                                           QGraphicsItem* parent)
    : OwnDrawGraphicsItem(parent), bounds(imageBounds), drawer(imageDrawer) {}

void SrcImageGraphicsItem::drawContent(QImage* device, const QRectF& exposed, double zoom) {
    if (drawer != nullptr) drawer->draw(device, exposed, zoom);
}

}  // namespace lumora
