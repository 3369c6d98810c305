#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>

#include "ui/viewer/ZoomView.h"

namespace lumora {

// A size class of selections: its pen, and with the last band of a list the
// largest selection that drawing or resizing can make.
struct SelectionSizeBand {
    int maxWidth = 0;
    int maxHeight = 0;
    int penStyle = Qt::SolidLine;
    int penWidth = 1;
    QColor penColor;
    bool innerLine = false;
    QColor innerLineColor;
};

// A zoomable view in which the left button draws, moves and resizes one
// rectangular selection on the image. The grab band around the edges is 10
// screen pixels wide at any zoom; zooming centres on the selection; linked
// views take the selection over.
class ZoomSelectView : public ZoomView {
    Q_OBJECT
public:
    enum HoverZone {
        hzOutside = -1,
        hzNewSelection = 1,
        hzInsideSelection = 2,
        hzLeftEdge = 3,
        hzRightEdge = 4,
        hzTopEdge = 5,
        hzBottomEdge = 6,
        hzTopLeft = 7,
        hzTopRight = 8,
        hzBottomLeft = 9,
        hzBottomRight = 10
    };

    explicit ZoomSelectView(QWidget* parent = nullptr);

    bool updateHoverZone(const QPointF& scenePos) override;
    void cursorFor(int& shape, QString& pixmapFile, int& hotX, int& hotY) override;
    void applyZoomTransform() override;
    bool canStartPan() override;
    bool isSelectionDragging() override;
    QSize selectionSize() override;
    void syncWith(ZoomView* source, const ZoomViewLink& link) override;
    QPoint linkedScrollCentre(ZoomView* source) override;
    void handleMousePress(QMouseEvent* event, bool& handled) override;
    void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect) override;
    QRect selectionRect() override;
    QColor selectionColor() override;

    virtual int minimumSelectionWidth() { return 1; }
    virtual int minimumSelectionHeight() { return 1; }
    virtual void addSizeBand(const SelectionSizeBand& band) { sizeBands.append(band); }
    virtual void clearSizeBands() { sizeBands.clear(); }

    // Any rectangle is taken, also one outside the image.
    void setSelection(const QRect& rect, bool autoFound);
    void setSelectionEnabled(bool enabled);
    bool isSelectionCenterVisible();
    // The first band that the size fits, null when it fits none.
    const SelectionSizeBand* bandFor(int width, int height) const;

    bool moving = false;
    bool dragChanged = false;
    bool creating = false;
    QPoint dragReference;
    bool rightPressPending = false;
    bool changeInProgress = false;
    bool selectionEnabled = true;
    QList<SelectionSizeBand> sizeBands;
    QRect selection;
    bool hasSelection = false;
    bool autoFound = false;

signals:
    void selectionRightClicked();

public slots:
    virtual void onSelectionChanged(Bool inProgress);

protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    void moveOrResizeSelection(const QPoint& p);
    QPointF selectionCentre() const;
    QPoint roundedScenePos(const QPoint& viewportPos) const;
};

}  // namespace lumora
