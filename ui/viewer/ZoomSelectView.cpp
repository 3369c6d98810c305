#include "ui/viewer/ZoomSelectView.h"

#include <QGraphicsScene>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>

#include "engine/image/Image.h"

namespace lumora {

namespace {

// Screen pixels on each side of an edge that grab it.
constexpr int kGrabBand = 10;
const char kCrossCursor[] = ":/new/prefix1/CrossCursorWin.png";
constexpr int kCrossHotSpot = 7;
constexpr int kBitmapCursorShape = 24;

bool movesLeftEdge(int zone) {
    return zone == ZoomSelectView::hzLeftEdge || zone == ZoomSelectView::hzTopLeft ||
           zone == ZoomSelectView::hzBottomLeft;
}

bool movesRightEdge(int zone) {
    return zone == ZoomSelectView::hzRightEdge || zone == ZoomSelectView::hzTopRight ||
           zone == ZoomSelectView::hzBottomRight;
}

bool movesTopEdge(int zone) {
    return zone == ZoomSelectView::hzTopEdge || zone == ZoomSelectView::hzTopLeft ||
           zone == ZoomSelectView::hzTopRight;
}

bool movesBottomEdge(int zone) {
    return zone == ZoomSelectView::hzBottomEdge || zone == ZoomSelectView::hzBottomLeft ||
           zone == ZoomSelectView::hzBottomRight;
}

int flippedHorizontally(int zone) {
    switch (zone) {
        case ZoomSelectView::hzLeftEdge:
            return ZoomSelectView::hzRightEdge;
        case ZoomSelectView::hzRightEdge:
            return ZoomSelectView::hzLeftEdge;
        case ZoomSelectView::hzTopLeft:
            return ZoomSelectView::hzTopRight;
        case ZoomSelectView::hzTopRight:
            return ZoomSelectView::hzTopLeft;
        case ZoomSelectView::hzBottomLeft:
            return ZoomSelectView::hzBottomRight;
        case ZoomSelectView::hzBottomRight:
            return ZoomSelectView::hzBottomLeft;
        default:
            return zone;
    }
}

int flippedVertically(int zone) {
    switch (zone) {
        case ZoomSelectView::hzTopEdge:
            return ZoomSelectView::hzBottomEdge;
        case ZoomSelectView::hzBottomEdge:
            return ZoomSelectView::hzTopEdge;
        case ZoomSelectView::hzTopLeft:
            return ZoomSelectView::hzBottomLeft;
        case ZoomSelectView::hzBottomLeft:
            return ZoomSelectView::hzTopLeft;
        case ZoomSelectView::hzTopRight:
            return ZoomSelectView::hzBottomRight;
        case ZoomSelectView::hzBottomRight:
            return ZoomSelectView::hzTopRight;
        default:
            return zone;
    }
}

// Moves one edge to `to`, limited to the image and, with a limit, to within
// `limit` of the opposite edge.
int limitedEdge(int to, int opposite, int extent, int limit) {
    int lo = 0;
    int hi = extent - 1;
    if (limit > 0) {
        lo = std::max(opposite - limit + 1, 0);
        hi = std::min(opposite + limit - 1, extent - 1);
    }
    return std::clamp(to, lo, std::max(lo, hi));
}

}  // namespace

ZoomSelectView::ZoomSelectView(QWidget* parent) : ZoomView(parent) {
    connect(this, &ZoomView::selectionChanged, this, &ZoomSelectView::onSelectionChanged);
}

// ---- Selection state ----

const SelectionSizeBand* ZoomSelectView::bandFor(int width, int height) const {
    for (const SelectionSizeBand& band : sizeBands) {
        if (band.maxWidth >= width || band.maxHeight >= height) return &band;
    }
    return nullptr;
}

void ZoomSelectView::setSelection(const QRect& rect, bool found) {
    hasSelection = true;
    selection = rect;
    autoFound = found;
    emit selectionChanged(false);
    const QPointF at = cursorScenePos();
    reportMousePosition(QPointF(qRound(at.x()), qRound(at.y())));
}

void ZoomSelectView::setSelectionEnabled(bool enabled) {
    if (enabled == selectionEnabled) return;
    if (!enabled && (moving || creating)) return;
    selectionEnabled = enabled;
    updateCursor(cursorScenePos(), true);
}

QPointF ZoomSelectView::selectionCentre() const {
    return QPointF(selection.left() + selection.width() * 0.5,
                   selection.top() + selection.height() * 0.5);
}

bool ZoomSelectView::isSelectionCenterVisible() {
    if (!hasSelection) return false;
    const QPoint centre((selection.left() + selection.right()) / 2,
                        (selection.top() + selection.bottom()) / 2);
    const QRectF shown =
        mapToScene(QRect(0, 0, viewport()->width() - 1, viewport()->height() - 1)).boundingRect();
    return shown.contains(centre);
}

QRect ZoomSelectView::selectionRect() {
    return selection;
}

QSize ZoomSelectView::selectionSize() {
    return QSize(selection.right() - selection.left() + 1,
                 selection.bottom() - selection.top() + 1);
}

bool ZoomSelectView::isSelectionDragging() {
    return moving || creating;
}

bool ZoomSelectView::canStartPan() {
    return ZoomView::canStartPan() && !moving && !creating;
}

QColor ZoomSelectView::selectionColor() {
    return sizeBands.isEmpty() ? QColor(0, 0, 0, 0) : sizeBands.first().penColor;
}

void ZoomSelectView::onSelectionChanged(Bool inProgress) {
    changeInProgress = inProgress != 0;
    syncLinkedViews();
}

// ---- Pointer ----

QPoint ZoomSelectView::roundedScenePos(const QPoint& viewportPos) const {
    const QPointF at = mapToScene(viewportPos);
    return QPoint(qRound(at.x()), qRound(at.y()));
}

bool ZoomSelectView::updateHoverZone(const QPointF& scenePos) {
    if (!ZoomView::updateHoverZone(scenePos)) return false;
    if (!hasSelection) {
        hoverZone = hzNewSelection;
        return true;
    }
    const QPoint corner = mapFromScene(QPointF(selection.left(), selection.top()));
    const double zoom = zoomFactor();
    const int w = qRound((selection.right() - selection.left() + 1) * zoom);
    const int h = qRound((selection.bottom() - selection.top() + 1) * zoom);
    const int dx = w > 2 * kGrabBand ? kGrabBand : 0;
    const int dy = h > 2 * kGrabBand ? kGrabBand : 0;
    const QRectF outer = mapToScene(QRect(corner.x() - kGrabBand, corner.y() - kGrabBand,
                                          w + 2 * kGrabBand, h + 2 * kGrabBand))
                             .boundingRect();
    const QRectF inner =
        mapToScene(QRect(corner.x() + dx, corner.y() + dy, w - 2 * dx, h - 2 * dy)).boundingRect();
    const QPointF p = scenePos;
    if (inner.contains(p)) {
        hoverZone = hzInsideSelection;
    } else if (outer.contains(p)) {
        const int column = p.x() < inner.left() ? 0 : (p.x() <= inner.right() ? 1 : 2);
        if (p.y() < inner.top()) {
            hoverZone = column == 0 ? hzTopLeft : (column == 1 ? hzTopEdge : hzTopRight);
        } else if (p.y() <= inner.bottom()) {
            hoverZone = column == 0 ? hzLeftEdge : hzRightEdge;
        } else {
            hoverZone = column == 0 ? hzBottomLeft : (column == 1 ? hzBottomEdge : hzBottomRight);
        }
    } else {
        hoverZone = hzNewSelection;
    }
    return true;
}

void ZoomSelectView::cursorFor(int& shape, QString& pixmapFile, int& hotX, int& hotY) {
    ZoomView::cursorFor(shape, pixmapFile, hotX, hotY);
    if (shape != Qt::ArrowCursor || !selectionEnabled) return;
    auto cross = [&] {
        shape = kBitmapCursorShape;
        pixmapFile = QString::fromLatin1(kCrossCursor);
        hotX = hotY = kCrossHotSpot;
    };
    if (creating) {
        cross();
        return;
    }
    switch (hoverZone) {
        case hzNewSelection:
            cross();
            break;
        case hzInsideSelection:
            shape = moving ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
            break;
        case hzLeftEdge:
        case hzRightEdge:
            shape = Qt::SizeHorCursor;
            break;
        case hzTopEdge:
        case hzBottomEdge:
            shape = Qt::SizeVerCursor;
            break;
        case hzTopLeft:
        case hzBottomRight:
            shape = Qt::SizeFDiagCursor;
            break;
        case hzTopRight:
        case hzBottomLeft:
            shape = Qt::SizeBDiagCursor;
            break;
        default:
            shape = Qt::ArrowCursor;
            break;
    }
}

void ZoomSelectView::handleMousePress(QMouseEvent* event, bool& handled) {
    ZoomView::handleMousePress(event, handled);
    if (!handled && hasImage() && canStartPan() && selectionEnabled) {
        const QPointF scenePos = mapToScene(event->pos());
        const QPoint p(qRound(scenePos.x()), qRound(scenePos.y()));
        const bool left = event->button() == Qt::LeftButton;
        if (left && hoverZone == hzInsideSelection) {
            moving = true;
            dragReference = p - selection.topLeft();
            updateCursor(scenePos, false);
        } else if (left && hoverZone == hzNewSelection && ownScene->sceneRect().contains(p)) {
            creating = true;
            dragChanged = hasSelection && !selection.isEmpty();
            hasSelection = false;
            dragReference = p;
            autoFound = false;
            selection = QRect(p, QPoint(p.x() - 1, p.y() - 1));
            emit selectionChanged(true);
            reportMousePosition(scenePos);
        } else if (left && hoverZone >= hzLeftEdge && hoverZone <= hzBottomRight) {
            moving = true;
        } else if (event->button() == Qt::RightButton && hoverZone != hzNewSelection) {
            rightPressPending = true;
        }
    }
    syncLinkedViews();
    event->accept();
}

void ZoomSelectView::mouseMoveEvent(QMouseEvent* event) {
    ZoomView::mouseMoveEvent(event);
    if (!hasImage() || !(moving || creating)) return;
    const QPointF scenePos = mapToScene(event->pos());
    const QPoint p(qRound(scenePos.x()), qRound(scenePos.y()));
    if (!dragChanged) {
        dragChanged = true;
        updateCursor(scenePos, false);
        syncLinkedViews();
    }
    if (moving) {
        moveOrResizeSelection(p);
        autoFound = false;
        emit selectionChanged(true);
    } else {
        const QSize image = imageSize();
        int x = std::clamp(p.x(), 0, image.width());
        int y = std::clamp(p.y(), 0, image.height());
        if (!sizeBands.isEmpty()) {
            const SelectionSizeBand& last = sizeBands.last();
            x = std::clamp(x, dragReference.x() - last.maxWidth, dragReference.x() + last.maxWidth);
            y = std::clamp(y, dragReference.y() - last.maxHeight,
                           dragReference.y() + last.maxHeight);
        }
        hasSelection = true;
        selection = QRect(std::min(dragReference.x(), x), std::min(dragReference.y(), y),
                          std::abs(x - dragReference.x()), std::abs(y - dragReference.y()));
        emit selectionChanged(true);
    }
    reportMousePosition(scenePos);
}

void ZoomSelectView::moveOrResizeSelection(const QPoint& p) {
    const QSize image = imageSize();
    if (hoverZone == hzInsideSelection) {
        const QPoint topLeft = p - dragReference;
        const int x = std::clamp(topLeft.x(), 0, std::max(0, image.width() - selection.width()));
        const int y = std::clamp(topLeft.y(), 0, std::max(0, image.height() - selection.height()));
        selection.moveTopLeft(QPoint(x, y));
        return;
    }
    const int maxWidth = sizeBands.isEmpty() ? 0 : sizeBands.last().maxWidth;
    const int maxHeight = sizeBands.isEmpty() ? 0 : sizeBands.last().maxHeight;
    bool flipped = false;
    if (movesLeftEdge(hoverZone)) {
        selection.setLeft(limitedEdge(p.x(), selection.right(), image.width(), maxWidth));
    } else if (movesRightEdge(hoverZone)) {
        selection.setRight(limitedEdge(p.x(), selection.left(), image.width(), maxWidth));
    }
    if (selection.right() < selection.left()) {
        const int left = selection.right();
        selection.setRight(selection.left());
        selection.setLeft(left);
        hoverZone = flippedHorizontally(hoverZone);
        flipped = true;
    }
    if (movesTopEdge(hoverZone)) {
        selection.setTop(limitedEdge(p.y(), selection.bottom(), image.height(), maxHeight));
    } else if (movesBottomEdge(hoverZone)) {
        selection.setBottom(limitedEdge(p.y(), selection.top(), image.height(), maxHeight));
    }
    if (selection.bottom() < selection.top()) {
        const int top = selection.bottom();
        selection.setBottom(selection.top());
        selection.setTop(top);
        hoverZone = flippedVertically(hoverZone);
        flipped = true;
    }
    if (flipped) updateCursor(QPointF(p), false);
}

void ZoomSelectView::mouseReleaseEvent(QMouseEvent* event) {
    ZoomView::mouseReleaseEvent(event);
    if (selectionEnabled) {
        if (event->button() == Qt::LeftButton && (moving || creating)) {
            const bool report = dragChanged;
            moving = creating = dragChanged = false;
            hasSelection = selection.width() >= minimumSelectionWidth() &&
                           selection.height() >= minimumSelectionHeight();
            if (!hasSelection) selection = QRect();
            updateCursor(mapToScene(event->pos()), true);
            if (report) emit selectionChanged(false);
        } else if (event->button() == Qt::RightButton && rightPressPending) {
            rightPressPending = false;
            if (hoverZone != hzNewSelection) emit selectionRightClicked();
        }
    }
    syncLinkedViews();
    event->accept();
}

// ---- Zoom, images and linked views ----

void ZoomSelectView::applyZoomTransform() {
    if (!hasSelection) {
        ZoomView::applyZoomTransform();
        return;
    }
    updateScrollBarPolicies();
    resetTransform();
    scale(zoomFactor(), zoomFactor());
    centerOn(selectionCentre());
}

bool ZoomSelectView::event(QEvent* event) {
    if (syncEventType != 0 && event->type() == syncEventType && hasSelection) {
        centerOn(selectionCentre());
    }
    return ZoomView::event(event);
}

void ZoomSelectView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect) {
    if (hasImage()) {
        hasSelection = false;
        selection = QRect();
        emit selectionChanged(false);
    }
    ZoomView::setSrcImage(image, mask, maskRect);
}

void ZoomSelectView::syncWith(ZoomView* source, const ZoomViewLink& link) {
    ZoomView::syncWith(source, link);
    auto* other = qobject_cast<ZoomSelectView*>(source);
    if (other == nullptr) return;
    const bool changed = selection != other->selection ||
                         changeInProgress != other->changeInProgress ||
                         hasSelection != other->hasSelection;
    selection = other->selection;
    autoFound = other->autoFound;
    hasSelection = other->hasSelection;
    changeInProgress = other->changeInProgress;
    moving = other->moving;
    dragChanged = other->dragChanged;
    creating = other->creating;
    if (changed) emit selectionChanged(changeInProgress);
}

QPoint ZoomSelectView::linkedScrollCentre(ZoomView* source) {
    auto* other = qobject_cast<ZoomSelectView*>(source);
    if (other == nullptr || !other->hasSelection || dragPanEnabled) {
        return ZoomView::linkedScrollCentre(source);
    }
    const QPoint centre = other->mapFromScene(other->selectionCentre());
    const QPoint margin = other->mapFromScene(QPointF(0, 0));
    return QPoint(centre.x() + other->horizontalScrollBar()->value() - std::max(0, margin.x()),
                  centre.y() + other->verticalScrollBar()->value() - std::max(0, margin.y()));
}

}  // namespace lumora
