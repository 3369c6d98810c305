#pragma once

#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QRect>

#include "engine/image/Image.h"
#include "ui/viewer/SignalBool.h"

class QImage;

namespace lumora {

class ZoomView;

// The framed overview of a view's whole image: the part the view shows is a
// translucent red frame, the selection an outline; dragging scrolls the view
// and the wheel zooms it.
class ZoomViewNavigator : public QFrame {
    Q_OBJECT
public:
    explicit ZoomViewNavigator(QWidget* parent = nullptr);
    ~ZoomViewNavigator() override;

    void setZoomView(ZoomView* view);
    void rebuildThumbnail();

    ZoomView* view = nullptr;
    Image overviewImage;
    Image panelImage;
    QImage* renderedImage = nullptr;
    QRect imageRect;
    QRect visibleFrame;
    QRect selectionFrame;
    QColor selectionColour = QColor(0, 0, 0, 0);
    QPoint grabOffset;
    double overviewScale = 1.0;
    double navScale = 1.0;
    bool dragging = false;
    QPoint lastMousePos;

signals:
    void zoomedIn();
    void zoomedOut();

public slots:
    void onZoomViewSrcImageChanged(const Image* image);
    void onZoomViewVisibleAreaChanged(Bool inMotion);
    void onZoomViewSelectionChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect toNavigator(const QRectF& imageArea) const;
    void updateCursor(const QPoint& pos);
    void scrollStep(const QPoint& pos);
    void connectView(bool connecting);
    void repaintAround(const QRect& a, const QRect& b);
};

}  // namespace lumora
