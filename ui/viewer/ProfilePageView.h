#pragma once

#include <QBrush>
#include <QColor>
#include <QPen>

#include "ui/viewer/ZoomSelectView.h"

namespace lumora {

class HintGraphicsItem;

// The selection view of the profile page: the selection is drawn with the
// pen of its size band (small areas in warning colours) or in the colours of
// an automatically found area, and a callout with a warning can show under
// it.
class ProfilePageView : public ZoomSelectView {
    Q_OBJECT
public:
    explicit ProfilePageView(QWidget* parent = nullptr);

    void afterZoom() override;
    void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect) override;
    QColor selectionColor() override;
    void addSizeBand(const SelectionSizeBand& band) override;
    void clearSizeBands() override;

    void setAutoSelectionColor(const QColor& colour);
    void setAutoSelectionInnerColor(const QColor& colour);
    void showSelectionHint(const QColor& textColor, const QColor& background, const QString& text);
    void hideSelectionHint();
    void updateSelectionPens();

    HintGraphicsItem* selectionItem = nullptr;
    QPen outerPen;
    QBrush brush;
    QColor autoSelectionColor;
    QPen innerPen;
    QColor autoSelectionInnerColor;

public slots:
    void onSelectionChanged(Bool inProgress) override;
};

}  // namespace lumora
