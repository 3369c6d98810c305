/*
 * Shows a small navigator for a zoom view in the left corner of the view's parent, at the top or
 * the bottom, and lets the user fold, move and resize it. setZoomView attaches the panel and
 * connects the signals that lead back to updateSizeLimits and placeInParent. updateSizeLimits
 * derives the size from the image's proportions, the parent's size and wantedSize; placeInParent
 * then sets the geometry. A mouse press fixes the grab zone, and moves during a drag turn the
 * pointer's offset into a new size, which becomes wantedSize and is saved on destruction.
 */
#include "ui/editor/NavigatorSidePanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/BinarySettings.h"
#include "app/LumoraOptions.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "ui/viewer/NavigatorSizeFit.h"
#include "ui/viewer/WidgetHelpers.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {

namespace {

const char kVisibleKey[] = "NavigatorVisible";
const char kSizeKey[] = "NavigatorSidePanel";
const int kBottomGap = 25;  // the panel's bottom edge above the parent's bottom

// Falls back to 160x120 when the setting is absent or not exactly two 16-bit numbers, when a
// number is negative, or when isCtrlKeyDown() holds. Otherwise the diagonal must lie between 200
// and 600: 100x100 (141) becomes 160x120 and 600x400 (721) becomes 480x360, whose diagonals are
// exactly those limits.
QSize storedPanelSize() {
    int16_t stored[2] = {0, 0};
    const int read =
        userSettings ? readBinarySetting(*userSettings, kSizeKey, stored, sizeof stored) : -1;
    if (read != int(sizeof stored) || isCtrlKeyDown() || stored[0] < 0 || stored[1] < 0) {
        return QSize(160, 120);
    }
    const int diagonal =
        int(std::sqrt(double(stored[0]) * stored[0] + double(stored[1]) * stored[1]));
    if (diagonal < 200) return QSize(160, 120);
    if (diagonal > 600) return QSize(480, 360);
    return QSize(stored[0], stored[1]);
}

// 0 is the top corner and 1 the bottom one. Without options the answer is 0 and
// setNavigatorPosition has no effect, so the panel then stays at the top.
int navigatorPosition() {
    return lumoraOptions ? lumoraOptions->navigatorPosition : 0;
}

void setNavigatorPosition(int position) {
    if (lumoraOptions) lumoraOptions->navigatorPosition = position;
}

}  // namespace

NavigatorSidePanel::NavigatorSidePanel(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    hide();
    setupUi(this);
    const bool storedUnfolded =
        userSettings ? readBoolSetting(*userSettings, kVisibleKey, false) : false;
    wantedSize = storedPanelSize();
    placeInParent(wantedSize.width(), wantedSize.height());
    // No view is attached yet, so this only records the state; updateSizeLimits shows the panel
    // once there is an image.
    setUnfolded(storedUnfolded);
    // Delivers moves with no button held, which the hover cursor needs. The frame covers the
    // panel, so both need it.
    navigatorFrame->setMouseTracking(true);
    setMouseTracking(true);
    hideIcon = QPixmap(":/new/prefix1/HideNavigatorL.png");
    moveToTopIcon = QPixmap(":/new/prefix1/MoveNavigatorTL.png");
    moveToBottomIcon = QPixmap(":/new/prefix1/MoveNavigatorBL.png");
    navigatorFrame->installEventFilter(this);
}

// Whether it is shown is the window's to write, with its other settings.
NavigatorSidePanel::~NavigatorSidePanel() {
    // Only a size the user dragged is written. One merely fitted to a small parent must not
    // replace the stored choice.
    if (userSettings && resizedByUser) {
        const int16_t stored[2] = {int16_t(width()), int16_t(height())};
        writeBinarySetting(*userSettings, kSizeKey, stored, sizeof stored);
    }
    // Connections to a view end with this object; a view destroyed first
    // has already cleared the pointer.
}

// The part of the width that is not image. The aspect ratio applies to what remains, so size
// conversions subtract this first and add it back afterwards.
int NavigatorSidePanel::chromeWidth() const {
    const QMargins m = navigatorFrameLayout->contentsMargins();
    return m.left() + m.right() + 2;
}

int NavigatorSidePanel::chromeHeight() const {
    const QMargins m = navigatorFrameLayout->contentsMargins();
    return m.top() + m.bottom() + 2;
}

bool NavigatorSidePanel::atBottom() const {
    return navigatorPosition() == 1;
}

// Removes the panel from the old parent even when no view is set. The last disconnect also drops
// the destroyed handler. The view pointer is left for setZoomView to replace.
void NavigatorSidePanel::detachFromView() {
    setParent(nullptr, windowFlags());
    if (!view) return;
    if (view->parentWidget()) disconnect(view->parentWidget(), SIGNAL(resized()), this, nullptr);
    disconnect(view, nullptr, this, nullptr);
}

void NavigatorSidePanel::setZoomView(ZoomView* newView) {
    detachFromView();
    hide();
    view = newView;
    if (!view) return;
    setParent(view->parentWidget(), Qt::FramelessWindowHint);
    hide();
    zoomViewNavigator->setZoomView(view);
    placeInParent(width(), height());
    if (view->parentWidget()) {
        // The string form is needed because parentWidget() returns a plain QWidget, which declares
        // no resized(). The name is looked up at run time, so renaming the signal breaks this
        // without a compile error.
        connect(view->parentWidget(), SIGNAL(resized()), this, SLOT(onParentWidgetResized()));
    }
    connect(view, &QObject::destroyed, this, [this] { view = nullptr; });
    connect(view, &ZoomView::srcImageChanged, this, &NavigatorSidePanel::onZoomViewSrcImageChanged);
    connect(view, &ZoomView::visibleAreaChanged, this,
            &NavigatorSidePanel::onZoomViewVisibleAreaChanged);
    updateSizeLimits(view->hasImage() ? view->lastShownImage : nullptr);
}

// Unfolding without an image only records the wish. The signal comes last, so listeners already
// see the new state, and an unchanged state emits nothing.
void NavigatorSidePanel::setUnfolded(bool state) {
    if (state == unfolded) return;
    if (state && view && view->hasImage()) {
        show();
    } else {
        hide();
    }
    unfolded = state;
    emit unfoldStateChanged();
}

// Hides the panel while its size changes and shows it again only if it was not hidden before. At
// the bottom, a height of 120 in a parent 600 high gives y = 600 - 120 - 25 = 455.
void NavigatorSidePanel::placeInParent(int w, int h) {
    const bool wasHidden = isHidden();
    if (QSize(w, h) != size()) hide();
    int y = 0;
    if (atBottom() && parentWidget()) y = parentWidget()->height() - h - kBottomGap;
    setGeometry(0, y, w, h);
    if (!wasHidden) show();
    update();
}

void NavigatorSidePanel::updateSizeLimits(const Image* image) {
    hide();
    // Without a usable image the panel stays hidden and keeps its old limits. The test also keeps
    // the division below from a zero height.
    if (!image || image->width == 0 || image->height == 0) return;
    const int chromeW = chromeWidth();
    const int chromeH = chromeHeight();
    aspectRatio = double(image->width) / double(image->height);
    // From the size wanted, not the size of now: a parent too small for it
    // while the window is laid out must not shrink it for good.
    const double cw = wantedSize.width() - chromeW;
    const double ch = wantedSize.height() - chromeH;
    const double diagonal = std::max(200.0, std::sqrt(cw * cw + ch * ch));
    const int parentW = parentWidget() ? parentWidget()->width() : 0;
    const int parentH = parentWidget() ? parentWidget()->height() : 0;
    // At most half the parent: 800x600 allows 400 by 275, the height less the bottom gap.
    const int maxW = parentW / 2;
    const int maxH = parentH / 2 - kBottomGap;
    const QSize fitted =
        fitNavigatorSize(aspectRatio, diagonal, 99, 99, chromeW, chromeH, maxW, maxH);
    minSize = fitNavigatorSize(aspectRatio, 200, 99, 99, chromeW, chromeH, maxW, maxH);
    maxSize = fitNavigatorSize(aspectRatio, 600, 99, 99, chromeW, chromeH, maxW, maxH);
    // The limits go first, because setGeometry in placeInParent is bounded by them and old ones
    // could distort the fitted size.
    setMinimumSize(minSize);
    setMaximumSize(maxSize);
    placeInParent(fitted.width(), fitted.height());
    if (unfolded) show();
}

void NavigatorSidePanel::onUnfoldButtonClicked() {
    setUnfolded(!unfolded);
}

void NavigatorSidePanel::onZoomViewSrcImageChanged(const Image* image) {
    updateSizeLimits(image);
}

void NavigatorSidePanel::onZoomViewVisibleAreaChanged(Bool) {
    placeInParent(width(), height());
}

void NavigatorSidePanel::onParentWidgetResized() {
    if (view) updateSizeLimits(view->hasImage() ? view->lastShownImage : nullptr);
    // Still needed after updateSizeLimits, which returns before placing anything when there is no
    // image.
    placeInParent(width(), height());
}

// Used for both painting and hit testing, so the icon and its clickable area stay together. It
// sits at the edge the panel would move towards.
QRect NavigatorSidePanel::moveIconRect() const {
    if (atBottom()) return QRect(QPoint(1, 1), moveToTopIcon.size());
    return QRect(QPoint(1, height() - moveToBottomIcon.height() - 1), moveToBottomIcon.size());
}

void NavigatorSidePanel::paintIcons(QPainter& painter) {
    const int y = int(height() * 0.5 - hideIcon.height() * 0.5 + 0.5);
    painter.drawPixmap(1, y, hideIcon);
    painter.drawPixmap(moveIconRect().topLeft(), atBottom() ? moveToTopIcon : moveToBottomIcon);
}

void NavigatorSidePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintIcons(painter);
}

bool NavigatorSidePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == navigatorFrame && event->type() == QEvent::Paint) {
        // The frame covers the panel, so the icons go onto the frame too.
        QPainter painter(navigatorFrame);
        // Runs before the frame's own paint event, which still follows because the filter returns
        // false. The painter's scope ends first, as a widget can have only one active painter.
        paintIcons(painter);
    }
    return false;
}

void NavigatorSidePanel::updateGrabZone(const QPoint& pos) {
    // The zone is frozen during a drag, so the pointer can leave the edge without changing what is
    // being resized.
    if (resizing) return;
    grabZone = 0;
    // The icon wins over the edges it overlaps. Elsewhere the edge flags add up, so a corner
    // carries two.
    if (moveIconRect().contains(pos)) {
        grabZone = atBottom() ? gzMoveToTop : gzMoveToBottom;
        return;
    }
    const QMargins m = navigatorFrameLayout->contentsMargins();
    if (pos.y() <= m.top()) grabZone |= gzTopEdge;
    if (pos.x() <= m.left()) grabZone |= gzLeftEdge;
    if (pos.x() > width() - m.right()) grabZone |= gzRightEdge;
    if (pos.y() > height() - m.bottom()) grabZone |= gzBottomEdge;
}

void NavigatorSidePanel::updateCursor() {
    if (resizing) return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (atBottom()) {
        if (grabZone == (gzTopEdge | gzRightEdge)) shape = Qt::SizeBDiagCursor;
        if (grabZone == gzRightEdge) shape = Qt::SizeHorCursor;
        if (grabZone == gzTopEdge) shape = Qt::SizeVerCursor;
    } else {
        if (grabZone == (gzRightEdge | gzBottomEdge)) shape = Qt::SizeFDiagCursor;
        if (grabZone == gzRightEdge) shape = Qt::SizeHorCursor;
        if (grabZone == gzBottomEdge) shape = Qt::SizeVerCursor;
    }
    setCursor(shape);
}

void NavigatorSidePanel::mousePressEvent(QMouseEvent* event) {
    updateGrabZone(event->pos());
    updateCursor();
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    // Only the left edge alone folds the panel; a corner that includes it starts a resize.
    if (grabZone == gzLeftEdge) {
        onUnfoldButtonClicked();
    } else if (grabZone == gzMoveToTop || grabZone == gzMoveToBottom) {
        // Must precede placeInParent, which reads the position again to work out y.
        setNavigatorPosition(grabZone == gzMoveToTop ? 0 : 1);
        placeInParent(width(), height());
        emit positionChanged();
    } else {
        resizing = true;
        // Global coordinates, because a panel at the bottom moves its own origin as it grows.
        dragStart = event->globalPos();
        startSize = size();
    }
    event->accept();
}

QSize NavigatorSidePanel::resizedSize(const QPoint& global) const {
    const int chromeW = chromeWidth();
    const int chromeH = chromeHeight();
    const double aspect = aspectRatio;
    int dx = 0;
    int dy = 0;
    if (grabZone & gzRightEdge)
        dx = global.x() - dragStart.x();
    else if (grabZone & gzLeftEdge)
        dx = dragStart.x() - global.x();
    if (grabZone & gzTopEdge)
        dy = dragStart.y() - global.y();
    else if (grabZone & gzBottomEdge)
        dy = global.y() - dragStart.y();
    // With aspect 1.5 and chrome 10 by 10, a width of 160 gives a height of 150 / 1.5 + 10 = 110,
    // and 110 gives 160 back.
    const auto fromHeight = [&](int h) { return int((h - chromeH) * aspect + chromeW); };
    const auto fromWidth = [&](int w) { return int((w - chromeW) / aspect + chromeH); };
    int w = 0;
    int h = 0;
    if (grabZone == gzTopEdge || grabZone == gzBottomEdge) {
        h = startSize.height() + dy;
        w = fromHeight(h);
    } else if (grabZone == gzLeftEdge || grabZone == gzRightEdge) {
        w = startSize.width() + dx;
        h = fromWidth(w);
    } else {
        // A corner drag yields one size from each direction and takes the larger. Moving in one
        // direction is thus enough to grow, while shrinking takes both.
        const int w1 = startSize.width() + dx;
        const int h1 = fromWidth(w1);
        const int h2 = startSize.height() + dy;
        const int w2 = fromHeight(h2);
        const bool byWidth = double(w1) * w1 + double(h1) * h1 > double(w2) * w2 + double(h2) * h2;
        w = byWidth ? w1 : w2;
        h = byWidth ? h1 : h2;
    }
    w = std::min(std::max(w, minimumWidth()), maximumWidth());
    h = std::min(std::max(h, minimumHeight()), maximumHeight());
    const int parentW = parentWidget() ? parentWidget()->width() : 0;
    const int parentH = parentWidget() ? parentWidget()->height() : 0;
    // Height is limited before width. With the numbers above and a parent of 800x600, a height of
    // 300 becomes 275 with width 407; that exceeds 400, so the result is 400x270. Narrowing only
    // lowers the height, so the first limit still holds.
    if (h > parentH / 2 - kBottomGap) {
        h = parentH / 2 - kBottomGap;
        w = fromHeight(h);
    }
    if (w > parentW / 2) {
        w = parentW / 2;
        h = fromWidth(w);
    }
    return QSize(w, h);
}

void NavigatorSidePanel::mouseMoveEvent(QMouseEvent* event) {
    updateGrabZone(event->pos());
    updateCursor();
    if (resizing && (event->buttons() & Qt::LeftButton)) {
        // Worked out from the size at the press and the whole offset, so rounding does not build
        // up from move to move.
        const QSize next = resizedSize(event->globalPos());
        if (next != size()) {
            placeInParent(next.width(), next.height());
            wantedSize = next;
            resizedByUser = true;
        }
    }
    event->accept();
}

void NavigatorSidePanel::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before updateCursor, which does nothing while a resize is under way.
    resizing = false;
    updateCursor();
    event->accept();
}

}  // namespace lumora
