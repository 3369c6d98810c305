#pragma once

#include <QPen>
#include <QRect>

#include "ui/viewer/ZoomSelectView.h"

class QGraphicsRectItem;

namespace lumora {

class HintGraphicsItem;
class Image;
class ZoomViewLabelGraphicsItem;

// The view of the preview page. It chooses the part of the frame that the
// preview filters (the selection, or else the visible area with a small
// margin, at most kMaxPreviewPixels), announces it with previewRectChanged,
// shows the filtered result handed back for that rectangle as the drawer's
// overlay, outlines the rectangle and labels it "Filtered", "Original" or
// with the progress. The unfiltered image shows while the left button is
// held and while the view moves.
class PreviewPageView : public ZoomSelectView {
    Q_OBJECT
public:
    static constexpr long long kMaxPreviewPixels = 20971520;

    explicit PreviewPageView(QWidget* parent = nullptr);

    bool updateHoverZone(const QPointF& scenePos) override;
    void cursorFor(int& shape, QString& pixmapFile, int& hotX, int& hotY) override;
    void afterZoom() override;
    void syncWith(ZoomView* source, const ZoomViewLink& link) override;
    void handleMousePress(QMouseEvent* event, bool& handled) override;
    void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect) override;
    QColor selectionColor() override;
    int minimumSelectionWidth() override;
    int minimumSelectionHeight() override;
    void addSizeBand(const SelectionSizeBand& band) override;
    void clearSizeBands() override;

    // Renews the preview rectangle: the selection, else the visible area
    // (always announced).
    void updatePreviewRect();
    // Shows filtered inside rect when rect is still the preview rectangle
    // and the preview is shown; otherwise drops the overlay.
    void setPreviewResult(const QRect& rect, const Image* filtered, const Image* auxiliary);
    void setPreviewProgress(int percent);
    void showPreview();
    void hidePreview();
    void clearPreviewResult();
    // A notice shown at the view's top left in place of the preview and its
    // label (the frames are too small for the filter); empty: none.
    void setPreviewNotice(const QString& notice);
    // Where the notice is drawn, in viewport pixels: at the top left, in
    // lines as wide as the viewport leaves room for.
    QRect noticeRect() const;

    // The whole pixels that r touches, cut to the image.
    QRect toImagePixelRect(const QRectF& r) const;
    // Sets the rectangle from the visible area when forced or when the
    // current one does not contain it; true when it was set.
    bool updatePreviewRectFromView(bool force);
    void setPreviewRect(const QRect& r);
    void updateDecorations();

    HintGraphicsItem* selectionItem;
    QGraphicsRectItem* outlineItem;
    QGraphicsRectItem* dashedOutlineItem;
    QPen selectionPen;
    QRect previewRect;  // inclusive edges; empty: (0, 0, -1, -1)
    int progress = -1;
    bool overPreview = false;
    ZoomViewLabelGraphicsItem* previewLabel;
    QString previewNotice;
    bool previewShown = true;
    bool previewPending = false;
    bool imageChange = false;

signals:
    void previewRectChanged();

public slots:
    void onSelectionChanged(Bool inProgress) override;
    void onVisibleAreaChanged(Bool inMotion) override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The notice, drawn in viewport pixels over everything, in the look of
    // the preview label; it does not move with the frame.
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Not panning, no scroll bar held and no selection drag under way.
    bool nothingMoves() const;
    void repaintImage();
    void setOverlayShown(bool shown);
};

// The largest rectangle of at most maxPixels that the visible area (with its
// margin) may be reduced to, centred in the visible area without margin;
// the margin rectangle itself when it is small enough.
QRect limitPreviewRect(const QRect& withMargin, const QRect& visible, long long maxPixels);

}  // namespace lumora
