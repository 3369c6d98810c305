// Linked views: a view pushes every change of its own state to the views in
// its link list, one level deep.

#include <QCoreApplication>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>

#include "engine/image/Image.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/SrcImageGraphicsItem.h"
#include "ui/viewer/WidgetHelpers.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {

namespace {

bool nearlyEqualSize(const QSize& a, const QSize& b) {
    return std::abs(a.width() - b.width()) < 2 && std::abs(a.height() - b.height()) < 2;
}

uint32_t overlayHashOf(const BresenhamDrawer* drawer) {
    return drawer->overlay != nullptr ? drawer->overlay->contentHash : 0;
}

}  // namespace

void ZoomView::syncLinkedViews() {
    if (inSync) return;
    // The list may change while a linked view follows; walk a copy.
    const std::vector<ZoomViewLink> current = links;
    for (const ZoomViewLink& link : current) {
        ZoomView* view = link.view;
        if (view == nullptr || view == this || view->inSync) continue;
        view->inSync = true;
        view->syncWith(this, link);
        view->inSync = false;
    }
}

void ZoomView::postSyncLinkedViews(ZoomView* view) {
    if (view == nullptr) return;
    registerCustomEventType(syncEventType);
    QCoreApplication::postEvent(view, new QEvent(static_cast<QEvent::Type>(syncEventType)));
}

void ZoomView::syncWith(ZoomView* source, const ZoomViewLink& link) {
    if (source == nullptr) return;
    bool changed = false;
    BresenhamDrawer* theirs = source->drawer;
    if (link.syncImages) {
        if (theirs != nullptr && (drawer == nullptr || drawer->image != theirs->image ||
                                  shownImageHash != theirs->image->contentHash)) {
            setSrcImage(theirs->image, theirs->mask, theirs->maskRect);
            changed = true;
        } else if (theirs == nullptr && drawer != nullptr) {
            setSrcImage(nullptr, nullptr, QRect());
            changed = true;
        }
        if (drawer != nullptr && theirs != nullptr &&
            drawer->componentImage != theirs->componentImage) {
            drawer->componentImage = theirs->componentImage;
            changed = true;
        }
    }

    levelAdjustment = source->levelAdjustment;
    changed = updateLevelTransform() || changed;
    spaceHeld = source->spaceHeld;
    panning = source->panning;
    scrollBarPressCount = source->scrollBarPressCount;

    if (zoomIndex != source->zoomIndex) setZoomIndex(source->zoomIndex);

    if (!source->inResize || link.syncScrollWhileResizing) {
        syncScrollFrom(source, link.copyScrollValues);
    }

    if (link.syncImages && drawer != nullptr && theirs != nullptr) {
        if (drawer->overlay != theirs->overlay || drawer->overlayRect != theirs->overlayRect ||
            drawer->overlayHash != overlayHashOf(theirs)) {
            drawer->overlay = theirs->overlay;
            drawer->overlayRect = theirs->overlay != nullptr ? theirs->overlayRect : QRect();
            drawer->overlayHash = overlayHashOf(theirs);
            drawer->auxiliaryImage = nullptr;
            changed = true;
        }
        if (drawer->auxiliaryImage != theirs->auxiliaryImage) {
            drawer->auxiliaryImage = theirs->auxiliaryImage;
            changed = true;
        }
    }
    if (drawer != nullptr && theirs != nullptr && drawer->overlayShown != theirs->overlayShown) {
        drawer->overlayShown = theirs->overlayShown;
        changed = true;
    }

    if (changed && imageItem != nullptr) {
        imageItem->update();
        updateChannelLabel();
    }
    updateCursor(cursorScenePos(), true);
    updateVisibleArea();
}

QSize ZoomView::commonWidgetSize(const ZoomView* owner, QSize size) {
    const QSize reference = size;
    for (const ZoomViewLink& link : owner->links) {
        if (link.view == nullptr) continue;
        const QSize other = link.view->size();
        if (other == reference || !nearlyEqualSize(other, reference)) continue;
        size = size.boundedTo(other);
    }
    return size;
}

QPoint ZoomView::linkedScrollCentre(ZoomView* source) {
    const QSize widget = source->size();
    const QSize common = commonWidgetSize(this, widget);
    const QSize viewportSize = source->viewport()->size();
    const QPoint margin = source->mapFromScene(QPointF(0, 0));
    const int x = (viewportSize.width() - 1 - widget.width() + common.width()) / 2 +
                  source->horizontalScrollBar()->value() - std::max(0, margin.x());
    const int y = (viewportSize.height() - 1 - widget.height() + common.height()) / 2 +
                  source->verticalScrollBar()->value() - std::max(0, margin.y());
    return QPoint(x, y);
}

void ZoomView::syncScrollFrom(ZoomView* source, bool copyValues) {
    if (source == nullptr || source->imageSize() != imageSize() ||
        source->zoomFactor() != zoomFactor()) {
        return;
    }
    QScrollBar* const own[2] = {horizontalScrollBar(), verticalScrollBar()};
    if (copyValues) {
        QScrollBar* const theirs[2] = {source->horizontalScrollBar(), source->verticalScrollBar()};
        for (int axis = 0; axis < 2; ++axis) {
            const int value =
                std::clamp(theirs[axis]->value(), 0, std::max(0, own[axis]->maximum()));
            if (value != own[axis]->value()) own[axis]->setValue(value);
        }
        return;
    }
    const QPoint target = linkedScrollCentre(source);
    const QSize widget = size();
    const QSize common = commonWidgetSize(this, widget);
    const QSize viewportSize = viewport()->size();
    const int targets[2] = {target.x(), target.y()};
    const int viewportExtent[2] = {viewportSize.width(), viewportSize.height()};
    const int commonExtent[2] = {common.width(), common.height()};
    const int widgetExtent[2] = {widget.width(), widget.height()};
    for (int axis = 0; axis < 2; ++axis) {
        QScrollBar* bar = own[axis];
        const int centre =
            bar->value() + (viewportExtent[axis] - 1 + commonExtent[axis] - widgetExtent[axis]) / 2;
        int value =
            std::clamp(bar->value() + targets[axis] - centre, 0, std::max(0, bar->maximum()));
        // A near-equal neighbour with a larger viewport ends its range earlier.
        for (const ZoomViewLink& link : links) {
            if (link.view == nullptr || link.view == this ||
                !nearlyEqualSize(link.view->size(), widget)) {
                continue;
            }
            const QSize theirViewport = link.view->viewport()->size();
            const int theirExtent = axis == 0 ? theirViewport.width() : theirViewport.height();
            value = std::min(value, bar->maximum() + viewportExtent[axis] - theirExtent);
        }
        if (value != bar->value()) bar->setValue(value);
    }
}

}  // namespace lumora
