#include "ui/viewer/ZoomViewNavigator.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {

namespace {
const QColor kFrameFill(255, 74, 74, 127);
const QColor kFrameDark(255, 74, 74, 210);
const QColor kFrameLight(255, 127, 127, 210);
}  // namespace

ZoomViewNavigator::ZoomViewNavigator(QWidget* parent) : QFrame(parent) {
    setMouseTracking(true);
}

ZoomViewNavigator::~ZoomViewNavigator() {
    delete renderedImage;
}

void ZoomViewNavigator::connectView(bool connecting) {
    if (!view) return;
    if (connecting) {
        connect(view, &QObject::destroyed, this, [this] { view = nullptr; });
        connect(view, &ZoomView::srcImageChanged, this,
                &ZoomViewNavigator::onZoomViewSrcImageChanged);
        connect(view, &ZoomView::visibleAreaChanged, this,
                &ZoomViewNavigator::onZoomViewVisibleAreaChanged);
        connect(view, &ZoomView::selectionChanged, this,
                &ZoomViewNavigator::onZoomViewSelectionChanged);
        connect(this, &ZoomViewNavigator::zoomedIn, view, &ZoomView::zoomIn);
        connect(this, &ZoomViewNavigator::zoomedOut, view, &ZoomView::zoomOut);
    } else {
        disconnect(view, nullptr, this, nullptr);
        disconnect(this, nullptr, view, nullptr);
    }
}

void ZoomViewNavigator::setZoomView(ZoomView* newView) {
    connectView(false);
    if (!newView) return;
    view = newView;
    connectView(true);
    onZoomViewSrcImageChanged(view->hasImage() ? view->lastShownImage : nullptr);
}

void ZoomViewNavigator::onZoomViewSrcImageChanged(const Image* image) {
    if (!image || image->width == 0 || image->height == 0) return;
    const double r = double(image->height) / double(image->width);
    double w = 480.0;
    double h = r * 480.0;
    if (h >= 360.0) {
        w = 360.0 / r;
        h = 360.0;
    }
    image->downscaleTo(overviewImage, int64_t(w + 0.5), int64_t(h + 0.5));
    overviewScale = image->height < image->width ? w / image->width : h / image->height;
    rebuildThumbnail();
}

QRect ZoomViewNavigator::toNavigator(const QRectF& area) const {
    const double s = navScale;
    return QRect(int(std::lround(area.x() * s)), int(std::lround(area.y() * s)),
                 int(std::lround(area.width() * s)), int(std::lround(area.height() * s)));
}

void ZoomViewNavigator::rebuildThumbnail() {
    delete renderedImage;
    renderedImage = nullptr;
    if (overviewImage.planes[0] == nullptr) return;
    const int w = width() - 2;
    const int h = height() - 2;
    if (w <= 0 || h <= 0) return;
    overviewImage.downscaleTo(panelImage, w, h);
    renderedImage = new QImage(w, h, QImage::Format_RGB32);
    {
        BresenhamDrawer drawer(&panelImage);
        drawer.draw(renderedImage, QRectF(0, 0, w, h), 1.0);
    }
    imageRect = QRect(1, 1, w, h);
    navScale = (overviewImage.height < overviewImage.width
                    ? double(imageRect.width()) / overviewImage.width
                    : double(imageRect.height()) / overviewImage.height) *
               overviewScale;
    if (view) {
        visibleFrame = toNavigator(view->visibleImageRect(0));
        selectionFrame = toNavigator(view->selectionRect()) & imageRect;
        selectionColour = view->selectionColor();
    }
    updateCursor(lastMousePos);
    update();
}

void ZoomViewNavigator::updateCursor(const QPoint& pos) {
    const QRect f = visibleFrame.translated(imageRect.topLeft()) & imageRect;
    if (f == imageRect) {
        setCursor(Qt::ArrowCursor);
    } else if (dragging) {
        setCursor(Qt::ClosedHandCursor);
    } else {
        setCursor(f.contains(pos) ? Qt::OpenHandCursor : Qt::PointingHandCursor);
    }
}

void ZoomViewNavigator::scrollStep(const QPoint& pos) {
    if (!view || navScale <= 0.0) return;
    const double x = (pos.x() - grabOffset.x() - imageRect.x()) / navScale;
    const double y = (pos.y() - grabOffset.y() - imageRect.y()) / navScale;
    view->scrollVisibleAreaTo(QPoint(int(std::lround(x)), int(std::lround(y))));
}

void ZoomViewNavigator::mousePressEvent(QMouseEvent* event) {
    lastMousePos = event->pos();
    if (renderedImage) {
        dragging = true;
        updateCursor(event->pos());
        const QRect frame = visibleFrame.translated(imageRect.topLeft());
        grabOffset = frame.contains(event->pos()) ? event->pos() - frame.topLeft()
                                                  : QPoint(frame.width() / 2, frame.height() / 2);
        if (view) view->setPanning(true);
        scrollStep(event->pos());
    }
    QFrame::mousePressEvent(event);
}

void ZoomViewNavigator::mouseMoveEvent(QMouseEvent* event) {
    lastMousePos = event->pos();
    if (renderedImage) {
        updateCursor(event->pos());
        if (dragging) scrollStep(event->pos());
    }
    QFrame::mouseMoveEvent(event);
}

void ZoomViewNavigator::mouseReleaseEvent(QMouseEvent* event) {
    if (renderedImage) {
        dragging = false;
        updateCursor(event->pos());
        if (view) view->setPanning(false);
    }
    QFrame::mouseReleaseEvent(event);
}

void ZoomViewNavigator::wheelEvent(QWheelEvent* event) {
    lastMousePos = event->position().toPoint();
    if (!renderedImage) {
        event->ignore();
        return;
    }
    updateCursor(lastMousePos);
    if (event->angleDelta().y() <= 0) {
        emit zoomedOut();
    } else {
        emit zoomedIn();
    }
    event->accept();
}

void ZoomViewNavigator::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    rebuildThumbnail();
}

void ZoomViewNavigator::repaintAround(const QRect& a, const QRect& b) {
    update((a | b).translated(imageRect.topLeft()).adjusted(-1, -1, 1, 1));
}

void ZoomViewNavigator::onZoomViewVisibleAreaChanged(Bool) {
    if (!renderedImage || !view || !view->hasImage()) return;
    const QRect old = visibleFrame;
    visibleFrame = toNavigator(view->visibleImageRect(0));
    updateCursor(lastMousePos);
    repaintAround(old, visibleFrame);
}

void ZoomViewNavigator::onZoomViewSelectionChanged() {
    if (!view) return;
    const QRect old = selectionFrame;
    selectionFrame = toNavigator(view->selectionRect());
    selectionColour = view->selectionColor();
    repaintAround(old, selectionFrame);
}

void ZoomViewNavigator::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!renderedImage) return;
    QPainter painter(this);
    const QRect exposed = event->rect();
    const QRect shown = exposed & imageRect;
    if (!shown.isEmpty()) {
        painter.drawImage(shown, *renderedImage, shown.translated(-imageRect.topLeft()));
    }
    QPen pen;
    pen.setWidth(1);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    const QRect selection = selectionFrame.translated(imageRect.topLeft()) & imageRect;
    if (selection.intersects(exposed)) {
        pen.setColor(selectionColour);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(selection);
    }
    const QRect f = visibleFrame.translated(imageRect.topLeft()) & imageRect;
    if (f != imageRect && f.intersects(exposed)) {
        painter.fillRect(f, kFrameFill);
        pen.setColor(kFrameDark);
        painter.setPen(pen);
        painter.drawLine(f.right(), f.top(), f.right(), f.bottom());
        painter.drawLine(f.left(), f.bottom(), f.right(), f.bottom());
        pen.setColor(kFrameLight);
        painter.setPen(pen);
        painter.drawLine(f.left(), f.bottom(), f.left(), f.top());
        painter.drawLine(f.right(), f.top(), f.left(), f.top());
    }
}

}  // namespace lumora
