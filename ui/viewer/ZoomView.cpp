#include "ui/viewer/ZoomView.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>

#include "engine/image/Image.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/SrcImageGraphicsItem.h"
#include "ui/viewer/WidgetHelpers.h"
#include "ui/viewer/ZoomFactors.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

namespace lumora {

int ZoomView::syncEventType = 0;

namespace {

constexpr int kLabelZValue = 2;
constexpr int kBitmapCursorShape = 24;

bool fuzzyEqual(const QRectF& a, const QRectF& b) {
    auto same = [](double x, double y) { return qFuzzyCompare(x + 1.0, y + 1.0); };
    return same(a.x(), b.x()) && same(a.y(), b.y()) && same(a.width(), b.width()) &&
           same(a.height(), b.height());
}

// A linear map of [s0, s1] onto [t0, t1]; the identity for an empty source.
void mapInterval(double s0, double s1, double t0, double t1, double& a, double& b) {
    if (s0 == s1) {
        a = 1.0;
        b = 0.0;
        return;
    }
    a = (t1 - t0) / (s1 - s0);
    b = t0 - a * s0;
}

}  // namespace

ZoomView::ZoomView(QWidget* parent) : QGraphicsView(parent) {
    ownScene = new QGraphicsScene;
    setScene(ownScene);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    applyBackground();
    setFrameShape(QFrame::NoFrame);
    updateScrollBarPolicies();
    registerCustomEventType(syncEventType);
    auto* corner = new QWidget;
    corner->setObjectName(QStringLiteral("cornerWidget"));
    setCornerWidget(corner);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        connect(bar, &QScrollBar::sliderPressed, this, &ZoomView::onScrollBarPressed);
        connect(bar, &QScrollBar::sliderReleased, this, &ZoomView::onScrollBarReleased);
    }
    connect(this, &ZoomView::visibleAreaChanged, this, &ZoomView::onVisibleAreaChanged);
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this, &ZoomView::onStylistStyleChanged);
    }
    channelLabel = new ZoomViewLabelGraphicsItem;
    ownScene->addItem(channelLabel);
    channelLabel->hide();
}

ZoomView::~ZoomView() {
    destroying = true;
    links.clear();
    QGraphicsScene* scene = ownScene;
    ownScene = nullptr;
    imageItem = nullptr;
    channelLabel = nullptr;
    delete scene;  // with its items
    delete drawer;
    drawer = nullptr;
}

// ---- Virtual operations ----

bool ZoomView::updateHoverZone(const QPointF& scenePos) {
    hoverZone = hasImage() && ownScene->sceneRect().contains(scenePos) ? 0 : -1;
    return hoverZone == 0;
}

void ZoomView::cursorFor(int& shape, QString&, int&, int&) {
    if (panning) {
        shape = Qt::ClosedHandCursor;
    } else if (spaceHeld && dragPanEnabled) {
        shape = Qt::OpenHandCursor;
    } else {
        shape = Qt::ArrowCursor;
    }
}

void ZoomView::applyZoomTransform() {
    const double factor = zoomFactor();
    const QPoint cursor = cursorViewportPos();
    if (zoomAroundMouse && viewport()->rect().contains(cursor)) {
        const QPoint before = mapFromScene(lastMouseScenePos);
        updateScrollBarPolicies();
        resetTransform();
        scale(factor, factor);
        const QPoint after = mapFromScene(lastMouseScenePos);
        const int dx = after.x() - before.x();
        QScrollBar* h = horizontalScrollBar();
        h->setValue(h->value() + (isRightToLeft() ? -dx : dx));
        verticalScrollBar()->setValue(verticalScrollBar()->value() + after.y() - before.y());
        return;
    }
    const ViewportAnchor anchor = transformationAnchor();
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    updateScrollBarPolicies();
    resetTransform();
    scale(factor, factor);
    setTransformationAnchor(anchor);
}

void ZoomView::afterZoom() {
    updateChannelLabel();
}

bool ZoomView::canStartPan() {
    return !panning;
}

bool ZoomView::isSelectionDragging() {
    return false;
}

QSize ZoomView::selectionSize() {
    return QSize(0, 0);
}

bool ZoomView::isComponentImagePending() {
    return drawer != nullptr && drawer->componentImage == nullptr;
}

QRect ZoomView::selectionRect() {
    return QRect(QPoint(0, 0), QPoint(-2, -2));
}

QColor ZoomView::selectionColor() {
    return QColor(0, 0, 0, 0);
}

void ZoomView::handleMousePress(QMouseEvent* event, bool& handled) {
    emit mousePressed(this, event, handled);
    if (handled) return;
    if (!hasImage() || !dragPanEnabled) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    event->accept();
    const bool panButtonPressed =
        event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && spaceHeld);
    if (canStartPan() && !panning && panButtonPressed) {
        viewport()->setCursor(Qt::ClosedHandCursor);
        lastPanPos = event->pos();
        panButton = event->button() == Qt::MiddleButton ? 1 : 0;
        panning = true;
        updateVisibleArea();
    }
}

void ZoomView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect) {
    if (imageItem != nullptr) {
        channelLabel->setParentItem(nullptr);
        ownScene->removeItem(imageItem);
        delete imageItem;
        imageItem = nullptr;
    }
    delete drawer;
    drawer = nullptr;
    if (image != nullptr) {
        drawer = new BresenhamDrawer(image);
        drawer->displayMode = displayMode;
        drawer->mask = mask;
        drawer->maskRect = maskRect;
        updateLevelTransform();
        imageItem = new SrcImageGraphicsItem(
            drawer, QRectF(0, 0, double(image->width), double(image->height)));
        ownScene->addItem(imageItem);
        shownImageHash = image->contentHash;
    }
    ownScene->setSceneRect(image != nullptr
                               ? QRectF(0, 0, double(image->width), double(image->height))
                               : QRectF(0, 0, 0, 0));
    updateScrollBarPolicies();
    reportMousePosition(QPointF(-1, -1));
    if (image != nullptr) {
        channelLabel->setParentItem(imageItem);
        channelLabel->setZValue(kLabelZValue);
        applyZoom();
        lastShownImage = image;
    } else {
        syncLinkedViews();
    }
    emit srcImageChanged(image);
    updateChannelLabel();
}

void ZoomView::onVisibleAreaChanged(Bool) {
    updateChannelLabel();
}

// ---- Display mode, level, component image ----

void ZoomView::setViewMode(int mode) {
    if (mode == displayMode) return;
    displayMode = mode;
    if (drawer == nullptr) return;
    drawer->displayMode = mode;
    updateLevelTransform();
    imageItem->update();
    updateChannelLabel();
}

void ZoomView::setLevelAdjustment(int level) {
    if (level == levelAdjustment) return;
    levelAdjustment = level;
    if (updateLevelTransform()) imageItem->update();
    syncLinkedViews();
}

void ZoomView::setFreqImage(const Image* component) {
    if (drawer == nullptr) return;
    if (component == nullptr && drawer->componentImage == nullptr) return;
    drawer->componentImage = component;
    imageItem->update();
    syncLinkedViews();
    updateChannelLabel();
}

bool ZoomView::updateLevelTransform() {
    if (drawer == nullptr) return false;
    const double level = levelAdjustment;
    const int mode = drawer->displayMode;
    double a = 1.0;
    double b = 0.0;
    if (mode >= 0 && mode <= 4) {
        float lowest = 0;
        float highest = 255;
        const_cast<Image*>(drawer->image)->getValueRange(&lowest, &highest);
        double lo = lowest;
        double hi = highest;
        if (drawer->image->sampleType == stUInt16) {
            lo /= 255.0;
            hi /= 255.0;
        }
        const double d = (hi - lo) * 0.33;
        if (level > 50) {
            const double t = (level - 50) / 50.0;
            mapInterval(t * lo, (lo + d) * t + (1 - t) * 255.0, 64.0 * t, 255.0, a, b);
        } else {
            const double t = (50 - level) / 50.0;
            mapInterval((hi - d) * t, t * hi + (1 - t) * 255.0, 0.0, 191.0 * t + (1 - t) * 255.0, a,
                        b);
        }
    } else if (mode == 5 || mode == 6) {
        a = level / 50.0;
        b = (1 - a) * 128.0;
    } else {
        a = level <= 50 ? level / 50.0 : (level - 50) / 50.0 * 3.0 + 1.0;
        b = (1 - a) * 128.0;
    }
    const float scale = float(a);
    const float offset = float(b);
    if (scale == drawer->levelScale && offset == drawer->levelOffset) return false;
    drawer->levelScale = scale;
    drawer->levelOffset = offset;
    return true;
}

// ---- Zoom ----

double ZoomView::zoomFactor() const {
    return zoomFactorByIndex(zoomIndex);
}

void ZoomView::setZoomIndex(int index) {
    zoomIndex = index;
    emit zoomIndexChanged(index);
    applyZoom();
}

void ZoomView::zoomIn() {
    if (zoomIndex < kZoomFactorCount - 1) setZoomIndex(zoomIndex + 1);
}

void ZoomView::zoomOut() {
    if (zoomIndex > 0) setZoomIndex(zoomIndex - 1);
}

void ZoomView::changeZoom(int index) {
    if (index != zoomIndex && zoomFactorByIndex(index) > 0) setZoomIndex(index);
}

void ZoomView::copyZoomFrom(ZoomView* other) {
    if (other != nullptr) changeZoom(other->zoomIndex);
}

void ZoomView::zoomFit(bool allowEnlarge) {
    if (!hasImage()) return;
    if (!isVisible()) {
        fitPending = true;
        fitAllowsEnlarge = allowEnlarge;
        return;
    }
    fitNow(allowEnlarge);
}

void ZoomView::fitNow(bool allowEnlarge) {
    if (!hasImage()) return;
    const QRectF bounds = imageItem->boundingRect();
    int index = 0;
    for (int i = kZoomFactorCount - 1; i >= 0; --i) {
        const double f = ZoomFactorTable[i];
        if (!allowEnlarge && f > 1.0) continue;
        if (bounds.width() * f <= width() && bounds.height() * f <= height()) {
            index = i;
            break;
        }
    }
    if (index != zoomIndex) setZoomIndex(index);
}

void ZoomView::applyZoom() {
    if (!hasImage()) return;
    ++visibleAreaSuspension;
    applyZoomTransform();
    QMouseEvent move(QEvent::MouseMove, cursorViewportPos(), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    mouseMoveEvent(&move);
    afterZoom();
    --visibleAreaSuspension;
    updateVisibleArea();
    syncLinkedViews();
}

void ZoomView::updateScrollBarPolicies() {
    if (updatingPolicies_) return;
    if (!hasImage() || scrollBarsHidden) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return;
    }
    const int e = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const bool vOn = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    const bool hOn = horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    const double W = viewport()->width() + (vOn ? e : 0);
    const double H = viewport()->height() + (hOn ? e : 0);
    const QSize image = imageSize();
    const double zw = image.width() * zoomFactor();
    const double zh = image.height() * zoomFactor();
    bool horizontal = true;
    bool vertical = true;
    if (zw <= W && zh <= H) {
        horizontal = vertical = false;
    } else if (zw <= W) {
        horizontal = zw > W - e;
    } else if (zh <= H - e) {
        vertical = false;
    }
    // Each policy change lays the viewport out again, and its resize comes
    // back here while the other bar still has its old policy: deciding
    // again on that half-changed size can flip the bars back and forth
    // without end. The decision made here stands.
    updatingPolicies_ = true;
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    updatingPolicies_ = false;
}

// ---- Visible area, scrolling, label ----

QSize ZoomView::imageSize() const {
    if (drawer == nullptr) return QSize(0, 0);
    return QSize(int(drawer->image->width), int(drawer->image->height));
}

QRectF ZoomView::visibleImageRect(int margin) {
    if (!hasImage()) return QRectF();
    const QSize image = imageSize();
    const QPointF a = mapToScene(QPoint(-margin, -margin));
    const QPointF b =
        mapToScene(QPoint(viewport()->width() - 1 + margin, viewport()->height() - 1 + margin));
    const double left = std::max(0.0, a.x());
    const double top = std::max(0.0, a.y());
    const double right = std::min(double(image.width()), b.x());
    const double bottom = std::min(double(image.height()), b.y());
    return QRectF(left, top, right - left, bottom - top);
}

void ZoomView::scrollVisibleAreaTo(const QPoint& imagePos) {
    const QRectF visible = visibleImageRect(0);
    const QSize image = imageSize();
    // An axis without a scroll range shows the whole image: nothing to do.
    const double freeWidth = image.width() - visible.width();
    if (freeWidth > 0) {
        QScrollBar* h = horizontalScrollBar();
        h->setValue(int(double(h->maximum()) * imagePos.x() / freeWidth));
    }
    const double freeHeight = image.height() - visible.height();
    if (freeHeight > 0) {
        QScrollBar* v = verticalScrollBar();
        v->setValue(int(double(v->maximum()) * imagePos.y() / freeHeight));
    }
    updateVisibleArea();
}

void ZoomView::updateVisibleArea() {
    if (visibleAreaSuspension > 0 || destroying) return;
    const QRectF area = visibleImageRect(0);
    const bool inMotion = panning || scrollBarPressCount > 0;
    if (fuzzyEqual(area, lastVisibleArea) && inMotion == lastMotionFlag) return;
    lastVisibleArea = area;
    lastMotionFlag = inMotion;
    emit visibleAreaChanged(inMotion);
    syncLinkedViews();
}

void ZoomView::updateChannelLabel() {
    if (channelLabel == nullptr) return;
    if (drawer == nullptr) {
        channelLabel->hide();
        return;
    }
    const QRectF r = visibleImageRect(0);
    const QSize image = imageSize();
    const QPointF anchor(std::max(0.0, std::min(r.x() + r.width(), double(image.width() - 1))),
                         std::max(0.0, std::min(r.y() + r.height(), double(image.height() - 1))));
    channelLabel->setScale(zoomFactor());
    channelLabel->setAnchor(ZoomViewLabelGraphicsItem::bottomRight, anchor);
    if (displayMode == 0) {
        channelLabel->hide();
        return;
    }
    const bool pending = displayMode >= 7 && isComponentImagePending();
    channelLabel->setText(pending ? QCoreApplication::translate("ZoomView", "Updating...")
                                  : displayModeName(displayMode));
    channelLabel->setVisible(!panning && scrollBarPressCount <= 0);
}

void ZoomView::onScrollBarPressed() {
    ++scrollBarPressCount;
    updateVisibleArea();
}

void ZoomView::onScrollBarReleased() {
    --scrollBarPressCount;
    updateVisibleArea();
}

void ZoomView::onStylistStyleChanged() {
    applyBackground();
}

void ZoomView::applyBackground() {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    const QColor colour = stylist != nullptr ? stylist->viewBackgroundColor(palette())
                                             : palette().color(QPalette::Window);
    setBackgroundBrush(QBrush(colour, Qt::SolidPattern));
}

void ZoomView::scrollContentsBy(int dx, int dy) {
    QGraphicsView::scrollContentsBy(dx, dy);
    if (!panning) updateVisibleArea();
}

// ---- Cursor and mouse position ----

QPoint ZoomView::cursorViewportPos() const {
    return viewport()->mapFromGlobal(QCursor::pos());
}

QPointF ZoomView::cursorScenePos() const {
    return mapToScene(cursorViewportPos());
}

void ZoomView::updateCursor(const QPointF& scenePos, bool recomputeZone) {
    if (recomputeZone) updateHoverZone(scenePos);
    int shape = Qt::ArrowCursor;
    QString pixmapFile;
    int hotX = -1;
    int hotY = -1;
    cursorFor(shape, pixmapFile, hotX, hotY);
    if (shape == kBitmapCursorShape) {
        viewport()->setCursor(QCursor(QPixmap(pixmapFile), hotX, hotY));
    } else {
        viewport()->setCursor(QCursor(Qt::CursorShape(shape)));
    }
}

void ZoomView::reportMousePosition(const QPointF& scenePos) {
    QPoint pixel(qRound(scenePos.x()), qRound(scenePos.y()));
    const QSize image = imageSize();
    const bool valid = hoverCount > 0 && pixel.x() >= 0 && pixel.y() >= 0 &&
                       pixel.x() < image.width() && pixel.y() < image.height();
    float values[4] = {0, 0, 0, 0};
    int sampleType = 0;
    if (valid) {
        drawer->sampleAt(pixel.x(), pixel.y(), values[0], values[1], values[2], values[3],
                         sampleType);
    } else {
        pixel = QPoint(-1, -1);
        if (drawer != nullptr) {
            sampleType =
                drawer->showsOverlay() ? drawer->overlay->sampleType : drawer->image->sampleType;
        }
    }
    emit mouseCoordsChanged(isSelectionDragging(), pixel, selectionSize(), values[0], values[1],
                            values[2], values[3], image, sampleType);
}

void ZoomView::reportCursorPosition() {
    reportMousePosition(cursorScenePos());
}

void ZoomView::setDragPanEnabled(bool enabled) {
    if (enabled == dragPanEnabled) return;
    if (!enabled && panning) return;
    dragPanEnabled = enabled;
    updateCursor(cursorScenePos(), true);
}

void ZoomView::setPanning(bool on) {
    if (!on && panning && hasImage()) {
        emit visibleAreaChanged(false);
        panning = false;
        syncLinkedViews();
        return;
    }
    panning = on;
}

// ---- Events ----

bool ZoomView::event(QEvent* event) {
    if (syncEventType != 0 && event->type() == syncEventType) {
        syncLinkedViews();
        return true;
    }
    return QGraphicsView::event(event);
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
    bool handled = false;
    handleMousePress(event, handled);
    if (handled) event->accept();
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
    if (!hasImage()) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    event->accept();
    lastMouseScenePos = mapToScene(event->pos());
    reportMousePosition(lastMouseScenePos);
    if (canStartPan()) {
        updateCursor(lastMouseScenePos, true);
    } else if (panning) {
        const QPoint delta = event->pos() - lastPanPos;
        QScrollBar* h = horizontalScrollBar();
        h->setValue(h->value() - (isRightToLeft() ? -delta.x() : delta.x()));
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        lastPanPos = event->pos();
        updateVisibleArea();
    }
}

void ZoomView::mouseReleaseEvent(QMouseEvent* event) {
    if (!hasImage() || !dragPanEnabled) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    const Qt::MouseButton startedBy = panButton == 1 ? Qt::MiddleButton : Qt::LeftButton;
    if (panning && event->button() == startedBy) {
        panning = false;
        updateCursor(mapToScene(event->pos()), true);
        updateVisibleArea();
    }
}

void ZoomView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A horizontal scroll has no vertical steps: it scrolls, it never zooms.
    if (!hasImage() || delta == 0) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    zoomAroundMouse = true;
    if (delta > 0) {
        zoomIn();
    } else {
        zoomOut();
    }
    zoomAroundMouse = false;
    event->accept();
}

void ZoomView::keyPressEvent(QKeyEvent* event) {
    if (!hasImage()) {
        event->ignore();
        return;
    }
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    if (key == Qt::Key_Space && !event->isAutoRepeat()) {
        spaceHeld = true;
        updateCursor(cursorScenePos(), true);
        event->accept();
        syncLinkedViews();
    } else if (ctrl && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
        zoomIn();
        event->accept();
    } else if (ctrl && key == Qt::Key_Minus) {
        zoomOut();
        event->accept();
    } else if (ctrl && alt && key == Qt::Key_0) {
        changeZoom(kZoomIndex100);
        event->accept();
    } else if (ctrl && key == Qt::Key_0) {
        zoomFit(true);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZoomView::keyReleaseEvent(QKeyEvent* event) {
    if (hasImage() && event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        spaceHeld = false;
        updateCursor(cursorScenePos(), true);
        event->accept();
        syncLinkedViews();
        return;
    }
    event->ignore();
}

void ZoomView::enterEvent(QEvent* event) {
    ++hoverCount;
    QGraphicsView::enterEvent(event);
}

void ZoomView::leaveEvent(QEvent* event) {
    --hoverCount;
    if (hasImage()) reportMousePosition(QPointF(-1, -1));
    QGraphicsView::leaveEvent(event);
}

void ZoomView::paintEvent(QPaintEvent* event) {
    fitPending = false;
    QGraphicsView::paintEvent(event);
    emit painted(this);
}

void ZoomView::resizeEvent(QResizeEvent* event) {
    inResize = true;
    QGraphicsView::resizeEvent(event);
    if (fitPending) fitNow(fitAllowsEnlarge);
    updateScrollBarPolicies();
    updateVisibleArea();
    inResize = false;
}

void ZoomView::showEvent(QShowEvent* event) {
    QGraphicsView::showEvent(event);
    if (fitPending) fitNow(fitAllowsEnlarge);
}

}  // namespace lumora
