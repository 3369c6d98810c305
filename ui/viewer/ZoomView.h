#pragma once

#include <QColor>
#include <QGraphicsView>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <vector>

#include "ui/viewer/SignalBool.h"

class QGraphicsScene;

namespace lumora {

class BresenhamDrawer;
class Image;
class SrcImageGraphicsItem;
class ZoomView;
class ZoomViewLabelGraphicsItem;

// One entry of a view's list of linked views.
struct ZoomViewLink {
    ZoomView* view = nullptr;  // not owned
    // The linked view also takes the images, overlay and selection.
    bool syncImages = false;
    // Scroll alignment copies the scroll-bar values instead of aligning the
    // centres of the visible areas.
    bool copyScrollValues = false;
    // Scroll alignment also while the source handles its own resize.
    bool syncScrollWhileResizing = false;
};

// Shows one engine image zoomed in twelve steps, panned with the middle
// button or space + left button, in one of sixteen display modes with a
// brightness level adjustment and a channel label, and reports the pixel
// under the mouse. Linked views follow its zoom, scroll position, level,
// state and, where the link says so, its images.
class ZoomView : public QGraphicsView {
    Q_OBJECT
public:
    explicit ZoomView(QWidget* parent = nullptr);
    ~ZoomView() override;

    // Sets the hover zone for a scene point: 0 over the image, -1 outside;
    // returns whether the point is on the image.
    virtual bool updateHoverZone(const QPointF& scenePos);
    // The cursor for the current state; shape 24 (Qt::BitmapCursor) means
    // the pixmap file with the hot spot.
    virtual void cursorFor(int& shape, QString& pixmapFile, int& hotX, int& hotY);
    virtual void applyZoomTransform();
    virtual void afterZoom();
    virtual bool canStartPan();
    virtual bool isSelectionDragging();
    virtual QSize selectionSize();
    virtual bool isComponentImagePending();
    // Makes this view follow the source.
    virtual void syncWith(ZoomView* source, const ZoomViewLink& link);
    // The point of the source that centre alignment aligns with.
    virtual QPoint linkedScrollCentre(ZoomView* source);
    virtual void handleMousePress(QMouseEvent* event, bool& handled);
    // Replaces the shown image (null shows none); the view never owns it.
    virtual void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect);
    // (0, 0, -2, -2) as left, top, right, bottom: no selection.
    virtual QRect selectionRect();
    virtual QColor selectionColor();

    void setViewMode(int mode);
    void setLevelAdjustment(int level);
    void setFreqImage(const Image* component);
    void copyZoomFrom(ZoomView* other);
    void updateScrollBarPolicies();
    void setDragPanEnabled(bool enabled);
    // The navigator drags the visible-area frame through this.
    void setPanning(bool on);
    // Scrolls so that the visible area starts at the same fraction of the
    // scroll range as imagePos of the image; an axis that shows the whole
    // image is left alone.
    void scrollVisibleAreaTo(const QPoint& imagePos);
    // The image part under the viewport, widened by margin on every side and
    // cut to the image.
    QRectF visibleImageRect(int margin);
    double zoomFactor() const;
    void reportCursorPosition();
    // Recomputes the drawer's level transform; true when it changed.
    bool updateLevelTransform();
    void updateChannelLabel();

    // Linked views.
    void syncLinkedViews();
    static void postSyncLinkedViews(ZoomView* view);
    void syncScrollFrom(ZoomView* source, bool copyValues);

    // The image size, 0 x 0 without an image.
    QSize imageSize() const;
    bool hasImage() const { return imageItem != nullptr; }
    static int syncEventType;

    int hoverCount = 0;
    bool spaceHeld = false;
    bool panning = false;
    QPointF lastMouseScenePos;
    QPoint lastPanPos;
    int panButton = 0;  // 1 middle button, 0 left button
    bool fitPending = false;
    bool fitAllowsEnlarge = false;
    int visibleAreaSuspension = 0;
    bool lastMotionFlag = false;
    QRectF lastVisibleArea;
    int scrollBarPressCount = 0;
    bool inSync = false;
    int displayMode = 0;
    bool scrollBarsHidden = false;  // the pages set it before updateScrollBarPolicies
    ZoomViewLabelGraphicsItem* channelLabel = nullptr;
    bool zoomAroundMouse = false;
    int levelAdjustment = 50;
    bool inResize = false;
    const Image* lastShownImage = nullptr;
    int hoverZone = -1;
    int zoomIndex = 8;
    QGraphicsScene* ownScene = nullptr;
    BresenhamDrawer* drawer = nullptr;
    SrcImageGraphicsItem* imageItem = nullptr;
    // The content hash of the shown image when its drawer was made.
    uint32_t shownImageHash = 0;
    bool destroying = false;
    std::vector<ZoomViewLink> links;
    bool dragPanEnabled = true;

signals:
    void zoomIndexChanged(int index);
    void mouseCoordsChanged(Bool selectionDragging, QPoint pixel, QSize selectionSize, float value0,
                            float value1, float value2, float value3, QSize imageSize,
                            int sampleType);
    void visibleAreaChanged(Bool inMotion);
    void painted(QWidget* view);
    void mousePressed(QWidget* view, QMouseEvent* event, bool& handled);
    void srcImageChanged(const Image* image);
    void selectionChanged(Bool inProgress);

public slots:
    void onScrollBarPressed();
    void onScrollBarReleased();
    void onStylistStyleChanged();
    virtual void onVisibleAreaChanged(Bool inMotion);
    void zoomIn();
    void zoomOut();
    void changeZoom(int index);
    void zoomFit(bool allowEnlarge);
    void zoomFit() { zoomFit(true); }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

    void applyZoom();
    void setZoomIndex(int index);
    void fitNow(bool allowEnlarge);
    void updateVisibleArea();
    void updateCursor(const QPointF& scenePos, bool recomputeZone);
    void reportMousePosition(const QPointF& scenePos);
    // The scene point under the cursor.
    QPointF cursorScenePos() const;
    QPoint cursorViewportPos() const;

private:
    void applyBackground();
    bool updatingPolicies_ = false;
    // This view's widget size reduced to the smallest among the linked views
    // of `owner` whose widget size differs from it by under two pixels.
    static QSize commonWidgetSize(const ZoomView* owner, QSize size);
};

}  // namespace lumora
