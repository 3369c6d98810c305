/*
 * Draws the selection of the profile page with a HintGraphicsItem whose pens follow the size of
 * the selection. A change of the selection, the size bands or the automatic colours ends in
 * updateSelectionPens, which picks the matching band and hands the result to the item. The item
 * hangs on the image item while there is one, and has to be released before the base class
 * replaces that image.
 */
#include "ui/viewer/ProfilePageView.h"

#include <QGraphicsScene>

#include "ui/viewer/HintGraphicsItem.h"
#include "ui/viewer/SrcImageGraphicsItem.h"

namespace lumora {

ProfilePageView::ProfilePageView(QWidget* parent) : ZoomSelectView(parent), brush(Qt::NoBrush) {
    outerPen.setJoinStyle(Qt::MiterJoin);
    // innerPen is not drawn with; it holds the inner line's style and colour, which
    // updateSelectionPens passes on to the item.
    innerPen.setWidth(1);
    innerPen.setCosmetic(true);
    selectionItem = new HintGraphicsItem();
    scene()->addItem(selectionItem);
    selectionItem->hide();
    selectionItem->setPen(outerPen);
    selectionItem->setBrush(brush);
}

void ProfilePageView::afterZoom() {
    ZoomSelectView::afterZoom();
    const double factor = zoomFactor();
    if (selectionItem->hintScale != factor) selectionItem->setScale(factor);
}

void ProfilePageView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect) {
    // The item outlives the image item it hangs on.
    if (imageItem != nullptr && selectionItem->parentItem() == imageItem) {
        selectionItem->setParentItem(nullptr);
        if (selectionItem->scene() == nullptr) scene()->addItem(selectionItem);
    }
    ZoomSelectView::setSrcImage(image, mask, maskRect);
    if (image != nullptr && imageItem != nullptr) {
        // Hung on the new image item, it takes target rectangles in image coordinates.
        selectionItem->setParentItem(imageItem);
        selectionItem->setZValue(2);
    }
}

QColor ProfilePageView::selectionColor() {
    return outerPen.color();
}

void ProfilePageView::addSizeBand(const SelectionSizeBand& band) {
    // The new band may be the one that fits the current selection, so the pens are chosen again
    // after the base class has it.
    ZoomSelectView::addSizeBand(band);
    updateSelectionPens();
}

void ProfilePageView::clearSizeBands() {
    ZoomSelectView::clearSizeBands();
    updateSelectionPens();
}

void ProfilePageView::setAutoSelectionColor(const QColor& colour) {
    autoSelectionColor = colour;
    updateSelectionPens();
}

void ProfilePageView::setAutoSelectionInnerColor(const QColor& colour) {
    autoSelectionInnerColor = colour;
    updateSelectionPens();
}

void ProfilePageView::showSelectionHint(const QColor& textColor, const QColor& background,
                                        const QString& text) {
    // The callout is filled in before it is shown, and stays until hideSelectionHint.
    selectionItem->setText(text);
    selectionItem->setTextColor(textColor);
    selectionItem->setCalloutBrush(QBrush(background));
    selectionItem->setCalloutShown(true);
}

void ProfilePageView::hideSelectionHint() {
    selectionItem->setCalloutShown(false);
}

void ProfilePageView::updateSelectionPens() {
    // The edges are inclusive: columns 10 to 29 make a width of 20.
    const int w = selection.right() - selection.left() + 1;
    const int h = selection.bottom() - selection.top() + 1;
    const SelectionSizeBand* band = bandFor(w, h);
    Qt::PenStyle style = Qt::SolidLine;
    int width = 1;
    QColor colour;
    Qt::PenStyle innerStyle = Qt::NoPen;
    QColor innerColour;
    if (band == nullptr) {
        // Without a matching band the line is solid, one pixel wide and half-transparent red, with
        // no inner line. A selection with autoFound set takes the automatic colour here and in a
        // band, but style and width still come from the band.
        colour = autoFound ? autoSelectionColor : QColor(255, 15, 15, 127);
    } else {
        style = Qt::PenStyle(band->penStyle);
        width = band->penWidth;
        colour = autoFound ? autoSelectionColor : band->penColor;
        if (band->innerLine) {
            innerStyle = Qt::SolidLine;
            innerColour = autoFound ? autoSelectionInnerColor : band->innerLineColor;
        }
    }
    if (outerPen.style() == style && outerPen.width() == width && outerPen.color() == colour) {
        return;
    }
    outerPen.setStyle(style);
    outerPen.setWidth(width);
    outerPen.setColor(colour);
    innerPen.setStyle(innerStyle);
    innerPen.setColor(innerColour);
    selectionItem->setPen(outerPen);
    selectionItem->setInnerLineColor(innerPen.color());
    selectionItem->setInnerLineVisible(innerPen.style() != Qt::NoPen);
}

void ProfilePageView::onSelectionChanged(Bool inProgress) {
    ZoomSelectView::onSelectionChanged(inProgress);
    // The item is hidden when the selection goes. The pens are renewed on each change, also during
    // a drag, because the size may have passed into another band.
    selectionItem->setVisible(hasSelection);
    selectionItem->setTargetRect(selection);
    updateSelectionPens();
}

}  // namespace lumora
