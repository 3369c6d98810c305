/*
 * Keeps the preview rectangle, the filtered overlay and the decorations in step with the selection
 * and the visible area. A change of either leads to setPreviewRect, which drops a result that no
 * longer fits and emits previewRectChanged; the answer returns through setPreviewResult and goes
 * to the drawer. previewShown is the lasting choice to show the preview, while the drawer's
 * overlayShown may be off for a moment during a mouse press or a motion. previewPending marks a
 * rectangle still without a result. Linked views take over this state in syncWith.
 */
#include "ui/viewer/PreviewPageView.h"

#include <QFontMetrics>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "engine/image/Image.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/HintGraphicsItem.h"
#include "ui/viewer/SrcImageGraphicsItem.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

namespace lumora {

namespace {

constexpr int kVisibleAreaMargin = 8;
// The notice's distance from the viewport's edges, in screen pixels.
constexpr int kNoticeInset = 6;

// The view lays a dashed white rectangle over a solid black one, so the line alternates between
// both colours. The cosmetic pen keeps its width at any zoom, and flat caps keep the dashes from
// growing into the gaps. The scene owns the item.
QGraphicsRectItem* makeOutline(QGraphicsScene* scene, const QColor& colour, bool dashed) {
    auto* item = new QGraphicsRectItem;
    QPen pen(colour);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::FlatCap);
    if (dashed) {
        pen.setStyle(Qt::CustomDashLine);
        pen.setDashPattern({5, 5});
    }
    item->setPen(pen);
    item->setBrush(Qt::NoBrush);
    item->hide();
    scene->addItem(item);
    return item;
}

// The rectangle with inclusive edges as a scene area of whole pixels.
QRectF pixelArea(const QRect& r) {
    return QRectF(r.left(), r.top(), r.right() - r.left() + 1, r.bottom() - r.top() + 1);
}

// Centres a span of length size inside [low, high].
void centreSpan(int low, int high, int size, int& from, int& to) {
    // Both ends are inclusive, so d + 1 pixels are left over, and an odd one goes to the high end:
    // size 7 in 0 to 9 leaves 3 and gives 1 to 7.
    const int d = high - low - size;
    from = low + (d + 1) / 2;
    to = high - ((d + 1) / 2 + (d + 1) % 2);
}

}  // namespace

QRect limitPreviewRect(const QRect& a, const QRect& b, long long maxPixels) {
    // Sizes are 64-bit so that the product of two sides cannot overflow an int.
    const long long aw = a.right() - a.left() + 1;
    const long long ah = a.bottom() - a.top() + 1;
    long long w = aw;
    long long h = ah;
    if (w * h > maxPixels) {
        const long long w0 = b.right() - b.left() + 1;
        const long long h0 = b.bottom() - b.top() + 1;
        // Solves w * h = maxPixels in the proportions of the visible area: 8000 by 6000 with
        // 20971520 pixels gives h = 3965 and w = 5286. The factor 0.95 keeps the height below that
        // of the visible area even if the pixel count would allow more.
        h = std::min<long long>(
            qRound(0.95 * double(h0)),
            static_cast<long long>(std::sqrt(double(h0) / double(w0) * double(maxPixels))));
        w = w0 * h / h0;
        // Rounding can let a low area keep its full height: 0.95 * 5 rounds to 5, which makes w
        // equal to w0. The width is then cut and the height follows it down to 4.
        if (double(w) > 0.95 * double(w0)) {
            w = qRound(0.95 * double(w0));
            h = h0 * w / w0;
        }
    }
    if (w == aw && h == ah) return a;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    centreSpan(b.left(), b.right(), int(w), left, right);
    centreSpan(b.top(), b.bottom(), int(h), top, bottom);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

PreviewPageView::PreviewPageView(QWidget* parent)
    : ZoomSelectView(parent),
      selectionItem(new HintGraphicsItem),
      outlineItem(makeOutline(ownScene, Qt::black, false)),
      dashedOutlineItem(makeOutline(ownScene, Qt::white, true)),
      previewLabel(new ZoomViewLabelGraphicsItem) {
    // Until setSrcImage hangs them on an image item, the decorations are top-level items of the
    // scene.
    selectionItem->hide();
    ownScene->addItem(selectionItem);
    selectionPen.setJoinStyle(Qt::MiterJoin);
    previewLabel->setText(previewLabelText(false, -1));
    previewLabel->hide();
    ownScene->addItem(previewLabel);
}

// ---- Preview rectangle ----

QRect PreviewPageView::toImagePixelRect(const QRectF& r) const {
    // The far edges are inclusive, hence the - 1: in an image 100 wide, 2.5 to 6.5 gives columns 2
    // to 7, and an area ending at 99.5 stops at 99.
    const QSize image = imageSize();
    return QRect(QPoint(std::max(int(r.x()), 0), std::max(int(r.y()), 0)),
                 QPoint(std::min(int(std::ceil(r.x() + r.width())), image.width() - 1),
                        std::min(int(std::ceil(r.y() + r.height())), image.height() - 1)));
}

bool PreviewPageView::updatePreviewRectFromView(bool force) {
    if (drawer == nullptr) return false;
    const QRect withMargin = toImagePixelRect(visibleImageRect(kVisibleAreaMargin));
    const QRect visible = toImagePixelRect(visibleImageRect(0));
    const QRect wanted = limitPreviewRect(withMargin, visible, kMaxPreviewPixels);
    // A view that still lies inside the rectangle keeps it, and with it the result already
    // computed. The return value tells the caller that nothing was set.
    if (!force && previewRect.contains(wanted)) return false;
    setPreviewRect(wanted);
    return true;
}

void PreviewPageView::updatePreviewRect() {
    if (drawer == nullptr) return;
    if (hasSelection) {
        setPreviewRect(selection);
    } else {
        updatePreviewRectFromView(true);
    }
}

void PreviewPageView::setPreviewRect(const QRect& r) {
    // The new rectangle is stored before the signal goes out, because setPreviewResult accepts
    // only a result for the current previewRect.
    const QRect old = previewRect;
    previewRect = r;
    const QRectF area(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
    outlineItem->setRect(area);
    dashedOutlineItem->setRect(area);
    bool changed = false;
    // A selection needs a result for exactly its own area. Without one, a result for a larger
    // rectangle still covers the new one and may stay until its successor arrives.
    if (hasSelection ? old != r : !old.contains(r)) {
        clearPreviewResult();
        changed = true;
    }
    // While the preview is hidden no signal is sent; the flag makes showPreview ask for the result
    // later.
    previewPending = true;
    if (previewShown) {
        if (hasSelection) {
            progress = 0;
            changed = true;
        }
        emit previewRectChanged();
    }
    if (changed) updateDecorations();
}

// ---- Results ----

void PreviewPageView::setPreviewResult(const QRect& rect, const Image* filtered,
                                       const Image* auxiliary) {
    if (drawer == nullptr) return;
    // A result may arrive after the rectangle has moved on or the preview was hidden. It is not
    // shown, and the overlay is emptied.
    if (rect != previewRect || !previewShown) {
        clearPreviewResult();
        updateDecorations();
        return;
    }
    previewPending = false;
    drawer->overlayRect = rect;
    // The drawer is given the pointers, so both images must stay alive until another result or
    // clearPreviewResult replaces them.
    drawer->overlay = filtered;
    drawer->overlayHash = filtered != nullptr ? filtered->contentHash : 0;
    drawer->auxiliaryImage = auxiliary;
    repaintImage();
    updateDecorations();
    // The cursor depends on overlayRect through overPreview, and overlayRect has just changed
    // without a mouse move.
    updateCursor(cursorScenePos(), true);
    syncLinkedViews();
}

void PreviewPageView::clearPreviewResult() {
    if (drawer == nullptr) return;
    drawer->overlay = nullptr;
    drawer->auxiliaryImage = nullptr;
    drawer->overlayHash = 0;
    drawer->overlayRect = QRect();
    // Also ends a temporary hiding by a mouse press or a motion.
    drawer->overlayShown = previewShown;
    repaintImage();
    syncLinkedViews();
}

void PreviewPageView::setPreviewNotice(const QString& notice) {
    if (notice == previewNotice) return;
    previewNotice = notice;
    // The notice stands in place of the preview, so the old overlay must go. Emptying the notice
    // does not bring it back; that takes a new result.
    if (!notice.isEmpty()) clearPreviewResult();
    updateDecorations();
    viewport()->update();
    syncLinkedViews();
}

QRect PreviewPageView::noticeRect() const {
    if (previewNotice.isEmpty()) return QRect();
    const QRect room =
        viewport()->rect().adjusted(kNoticeInset, kNoticeInset, -kNoticeInset, -kNoticeInset);
    const QFontMetrics metrics(previewLabel->font);
    // The height of 100000 leaves the wrapped text room to grow downwards, and the width is kept
    // at 1 or more for a viewport narrower than the two insets. A viewport 200 wide leaves lines
    // of 188.
    const QRect text =
        metrics.boundingRect(QRect(room.topLeft(), QSize(std::max(room.width(), 1), 100000)),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, previewNotice);
    // One pixel each way for the outline.
    return text.adjusted(-1, -1, 1, 1);
}

void PreviewPageView::drawForeground(QPainter* painter, const QRectF&) {
    const QRect r = noticeRect();
    if (r.isEmpty()) return;
    // Takes back the pixel that noticeRect added on each side for the outline.
    const QRect text = r.adjusted(1, 1, -1, -1);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    painter->save();
    painter->resetTransform();
    painter->setFont(previewLabel->font);
    painter->setPen(Qt::black);
    // Eight black copies, each shifted by one pixel, form an outline around the white text drawn
    // last, which keeps it readable on light and dark images.
    for (int i = -1; i <= 1; ++i) {
        for (int j = -1; j <= 1; ++j) {
            if (i != 0 || j != 0) painter->drawText(text.translated(i, j), flags, previewNotice);
        }
    }
    painter->setPen(Qt::white);
    painter->drawText(text, flags, previewNotice);
    painter->restore();
}

void PreviewPageView::scrollContentsBy(int dx, int dy) {
    ZoomSelectView::scrollContentsBy(dx, dy);
    // The notice stays where it is while the frame moves under it.
    if (!previewNotice.isEmpty()) viewport()->update();
}

void PreviewPageView::setPreviewProgress(int percent) {
    if (percent == progress) return;
    progress = percent;
    updateDecorations();
    syncLinkedViews();
}

void PreviewPageView::showPreview() {
    if (drawer == nullptr) return;
    // Set before the rectangle is renewed, since setPreviewRect announces only while the preview
    // is shown.
    previewShown = true;
    drawer->overlayShown = true;
    repaintImage();
    // A rectangle chosen while hidden was never announced, so it is chosen afresh and announced
    // now. With nothing pending the overlay kept by the drawer simply shows again.
    if (previewPending) {
        if (hasSelection) {
            setPreviewRect(selection);
        } else {
            updatePreviewRectFromView(true);
        }
    }
    updateDecorations();
    syncLinkedViews();
}

void PreviewPageView::hidePreview() {
    if (drawer == nullptr) return;
    previewShown = false;
    // Only the display is switched off; the overlay stays with the drawer for the next
    // showPreview.
    drawer->overlayShown = false;
    repaintImage();
    updateDecorations();
    syncLinkedViews();
}

// ---- Decorations ----

bool PreviewPageView::nothingMoves() const {
    return !panning && scrollBarPressCount <= 0 && !dragChanged;
}

void PreviewPageView::repaintImage() {
    if (imageItem != nullptr) imageItem->update();
}

void PreviewPageView::setOverlayShown(bool shown) {
    // Leaves previewShown alone, so a release can return to the user's choice. Callers must have
    // checked that drawer is not null.
    drawer->overlayShown = shown;
    repaintImage();
    reportCursorPosition();
    syncLinkedViews();
}

// Derives all decorations from the current state and can be called at any time, also without a
// drawer. Whoever changes the selection, zoom, progress, notice or a motion flag calls it
// afterwards.
void PreviewPageView::updateDecorations() {
    const double zoom = zoomFactor();
    selectionItem->setScale(zoom);

    SelectionSizeBand wanted;
    // Without a selection or a matching band the pen gets an invalid colour, which selectionColor
    // then returns too.
    wanted.penColor = QColor();
    const SelectionSizeBand* band =
        hasSelection ? bandFor(selection.width(), selection.height()) : nullptr;
    if (band != nullptr) wanted = *band;
    if (selectionPen.style() != Qt::PenStyle(wanted.penStyle) ||
        selectionPen.width() != wanted.penWidth || selectionPen.color() != wanted.penColor) {
        selectionPen.setStyle(Qt::PenStyle(wanted.penStyle));
        selectionPen.setWidth(wanted.penWidth);
        selectionPen.setColor(wanted.penColor);
        selectionItem->setPen(selectionPen);
        selectionItem->setInnerLineColor(wanted.innerLineColor);
        selectionItem->setInnerLineVisible(wanted.innerLine);
    }

    const QRectF visible = visibleImageRect(0);
    // The outline is needed only where part of the visible area lies outside the preview.
    // pixelArea counts the last pixel in full: columns 0 to 99 reach to 100, so a view ending at
    // 99.5 is still covered.
    const bool outline =
        !hasSelection && nothingMoves() && !pixelArea(previewRect).contains(visible);
    if (outlineItem->isVisible() != outline) {
        outlineItem->setVisible(outline);
        dashedOutlineItem->setVisible(outline);
    }

    // A notice takes the label's place: a frame too small for the filter
    // is often too small for any label.
    if (drawer == nullptr || !previewNotice.isEmpty()) {
        previewLabel->hide();
        return;
    }
    // The anchor is the top right corner of the part of the preview that is in view.
    previewLabel->setAnchor(
        ZoomViewLabelGraphicsItem::topRight,
        QPointF(std::min(visible.x() + visible.width(), double(previewRect.right())),
                std::max(visible.y(), double(previewRect.top()))));
    previewLabel->setScale(zoom);
    const QRectF label = previewLabel->maximalPreviewLabelRect();
    const QRectF room = pixelArea(hasSelection ? selection : previewRect);
    // Hidden when it would stick out of the area it describes. An empty previewRect has no room at
    // all, so it hides the label too.
    previewLabel->setVisible(nothingMoves() && room.contains(label));
    previewLabel->setPreviewText(!drawer->showsOverlay(), progress);
}

// ---- View events ----

void PreviewPageView::onVisibleAreaChanged(Bool inMotion) {
    ZoomSelectView::onVisibleAreaChanged(inMotion);
    if (drawer == nullptr) return;
    // With a selection the preview does not depend on the visible area, so scrolling leaves its
    // overlay alone.
    if (!hasSelection) {
        if (!inMotion) {
            // Forced while there is no overlay, so that one is asked for again. If the old
            // rectangle still covers the view, its overlay, hidden during the motion, only has to
            // be shown again.
            if (!updatePreviewRectFromView(drawer->overlay == nullptr)) {
                drawer->overlayShown = previewShown;
                repaintImage();
                syncLinkedViews();
            }
        } else if (drawer->overlayShown) {
            // The unfiltered image shows while the view moves.
            drawer->overlayShown = false;
            repaintImage();
            syncLinkedViews();
        }
    }
    updateDecorations();
}

void PreviewPageView::onSelectionChanged(Bool inProgress) {
    ZoomSelectView::onSelectionChanged(inProgress);
    selectionItem->setVisible(hasSelection);
    selectionItem->setTargetRect(selection);
    // During a drag no result is requested; the final call does it. While setSrcImage runs,
    // changes are held back too, because it renews the rectangle itself once the new image is in
    // place.
    if (!imageChange && !inProgress) {
        if (hasSelection) {
            setPreviewRect(selection);
        } else {
            updatePreviewRectFromView(false);
        }
    }
    updateDecorations();
}

bool PreviewPageView::updateHoverZone(const QPointF& scenePos) {
    const bool onImage = ZoomSelectView::updateHoverZone(scenePos);
    // Uses the hoverZone that the base class has just set, so the base call must come first.
    overPreview = hoverZone == hzNewSelection && drawer != nullptr &&
                  drawer->overlayRect.contains(QPoint(qRound(scenePos.x()), qRound(scenePos.y())));
    return onImage;
}

void PreviewPageView::cursorFor(int& shape, QString& pixmapFile, int& hotX, int& hotY) {
    // The hand marks the places where pressing the button shows the source, and only while there
    // is a preview to switch away from.
    if ((hoverZone == hzInsideSelection || overPreview) && !spaceHeld && nothingMoves() &&
        previewShown) {
        shape = Qt::PointingHandCursor;
        return;
    }
    ZoomSelectView::cursorFor(shape, pixmapFile, hotX, hotY);
}

void PreviewPageView::handleMousePress(QMouseEvent* event, bool& handled) {
    ZoomSelectView::handleMousePress(event, handled);
    if (handled) return;
    // Without a selection any left press not handled by the base class counts. With one, the press
    // must not belong to a pan or a scroll bar, nor start a new selection while selecting is
    // disabled.
    if (event->button() == Qt::LeftButton && drawer != nullptr &&
        (!hasSelection || (!panning && scrollBarPressCount <= 0 &&
                           (selectionEnabled || hoverZone != hzNewSelection)))) {
        // The source shows while the button is held.
        setOverlayShown(false);
    }
    updateDecorations();
    event->accept();
}

void PreviewPageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && drawer != nullptr &&
        (!hasSelection || (!panning && scrollBarPressCount <= 0))) {
        // Returns to previewShown and not to true, so a hidden preview stays hidden. The
        // conditions are read before the base class handles the release and can change them.
        setOverlayShown(previewShown);
    }
    updateDecorations();
    ZoomSelectView::mouseReleaseEvent(event);
}

void PreviewPageView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect) {
    if (hasImage()) {
        // The image item goes with the old image; the decorations stay.
        for (QGraphicsItem* item : std::initializer_list<QGraphicsItem*>{
                 selectionItem, outlineItem, dashedOutlineItem, previewLabel}) {
            // A graphics item deletes its children along with itself, so they must leave it first.
            item->setParentItem(nullptr);
        }
        // An empty rectangle contains no other, so the next setPreviewRect drops the old image's
        // result.
        previewRect = QRect();
    }
    imageChange = true;
    ZoomSelectView::setSrcImage(image, mask, maskRect);
    imageChange = false;
    if (image == nullptr || imageItem == nullptr) return;
    // White dashes must lie above the black line, and the label above everything else. As children
    // of the image item they share its coordinates.
    const std::pair<QGraphicsItem*, int> layers[] = {
        {outlineItem, 3}, {dashedOutlineItem, 4}, {selectionItem, 5}, {previewLabel, 6}};
    for (const auto& [item, z] : layers) {
        item->setParentItem(imageItem);
        item->setZValue(z);
    }
    if (drawer != nullptr) updatePreviewRect();
}

void PreviewPageView::syncWith(ZoomView* source, const ZoomViewLink& link) {
    ZoomSelectView::syncWith(source, link);
    auto* other = qobject_cast<PreviewPageView*>(source);
    if (other == nullptr) return;
    // Assigned directly and not through setPreviewRect, so a linked view neither drops the result
    // nor announces the rectangle a second time.
    if (link.syncImages) previewRect = other->previewRect;
    progress = other->progress;
    previewShown = other->previewShown;
    if (previewNotice != other->previewNotice) {
        previewNotice = other->previewNotice;
        viewport()->update();
    }
    updateDecorations();
}

void PreviewPageView::afterZoom() {
    ZoomSelectView::afterZoom();
    updateDecorations();
}

QColor PreviewPageView::selectionColor() {
    return selectionPen.color();
}

int PreviewPageView::minimumSelectionWidth() {
    // The first band holds the sizes that are too small: if it reaches to 15, the smallest
    // selection is 16.
    return sizeBands.isEmpty() ? 1 : sizeBands.first().maxWidth + 1;
}

int PreviewPageView::minimumSelectionHeight() {
    return sizeBands.isEmpty() ? 1 : sizeBands.first().maxHeight + 1;
}

void PreviewPageView::addSizeBand(const SelectionSizeBand& band) {
    // The base class must know the new band before the pen is chosen from it.
    ZoomSelectView::addSizeBand(band);
    updateDecorations();
}

void PreviewPageView::clearSizeBands() {
    ZoomSelectView::clearSizeBands();
    updateDecorations();
}

}  // namespace lumora
