/*
 * Renders the exposed part of an item into an image of device pixels and copies it to the painter
 * without scaling. The subclass supplies the pixels through drawContent.
 */
#include "ui/viewer/OwnDrawGraphicsItem.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace lumora {

OwnDrawGraphicsItem::OwnDrawGraphicsItem(QGraphicsItem* parent) : QGraphicsItem(parent) {
    // The style option then carries the exposed part, not the whole item.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption, true);
}

void OwnDrawGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                                QWidget*) {
    const QRectF exposed = option->exposedRect;
    const QTransform world = painter->worldTransform();
    const QRectF mapped = world.mapRect(exposed);
    // Both corners are rounded, not the size, so neighbouring parts meet without gap or overlap:
    // 10.4 to 20.6 becomes 10 to 21, and the next part starts at 21.
    const QPoint topLeft(qRound(mapped.left()), qRound(mapped.top()));
    const QPoint bottomRight(qRound(mapped.right()), qRound(mapped.bottom()));
    const QSize size(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y());
    if (size.isEmpty()) return;
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return;
    drawContent(&image, exposed, world.m11());
    painter->save();
    // The rectangle is already in device pixels.
    painter->resetTransform();
    painter->drawImage(QRect(topLeft, size), image, image.rect());
    painter->restore();
}

}  // namespace lumora
