#pragma once

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "app/TaskTypes.h"
#include "ui_navigatorSidePanel.h"

namespace lumora {

class Image;
class ZoomView;

enum NavigatorGrabZone {
    gzTopEdge = 1,
    gzLeftEdge = 2,
    gzRightEdge = 4,
    gzBottomEdge = 8,
    gzMoveToTop = 16,
    gzMoveToBottom = 32,
};

// The floating panel around the navigator over a view's parent: it folds and
// unfolds, keeps the image's aspect ratio when resized by its edges and sits
// in the top-left or the bottom-left corner.
class NavigatorSidePanel : public QWidget, public Ui::navigatorSidePanel {
    Q_OBJECT
public:
    explicit NavigatorSidePanel(QWidget* parent = nullptr);
    ~NavigatorSidePanel() override;

    void setZoomView(ZoomView* view);
    void setUnfolded(bool unfolded);
    void placeInParent(int width, int height);
    void updateSizeLimits(const Image* image);

    bool unfolded = false;
    QSize minSize = QSize(-1, -1);
    QSize maxSize = QSize(-1, -1);
    ZoomView* view = nullptr;
    int grabZone = 0;
    bool resizing = false;
    // Set once the user has dragged the panel to another size; only then
    // is its size written when it goes.
    bool resizedByUser = false;
    // The size kept, or the one the user dragged it to: the panel's size
    // wherever its parent leaves room for it.
    QSize wantedSize;
    QPoint dragStart;
    QSize startSize;
    double aspectRatio = 1.0;
    QPixmap hideIcon;
    QPixmap moveToTopIcon;
    QPixmap moveToBottomIcon;

signals:
    void unfoldStateChanged();
    void positionChanged();

public slots:
    void onUnfoldButtonClicked();
    void onZoomViewSrcImageChanged(const Image* image);
    void onZoomViewVisibleAreaChanged(Bool inMotion);
    void onParentWidgetResized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int chromeWidth() const;
    int chromeHeight() const;
    bool atBottom() const;
    QRect moveIconRect() const;
    void paintIcons(QPainter& painter);
    void updateGrabZone(const QPoint& pos);
    void updateCursor();
    QSize resizedSize(const QPoint& globalPos) const;
    void detachFromView();
};

}  // namespace lumora
