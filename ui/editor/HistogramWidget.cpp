#include "ui/editor/HistogramWidget.h"

#include <QPainter>
#include <algorithm>

namespace lumora {

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent) {}

void HistogramWidget::setValues(double newMinimum, double newMaximum, double newValue,
                                const QColor& colour) {
    if (!(newMinimum <= newMaximum && newMinimum <= newValue && newValue <= newMaximum)) return;
    minimum = newMinimum;
    maximum = newMaximum;
    value = newValue;
    barColor = colour;
    update();
}

void HistogramWidget::paintEvent(QPaintEvent*) {
    const double range = maximum - minimum;
    if (!(range > 0)) return;
    const double share = std::min((value - minimum) / range, 1.0);
    const int right = share > 0 ? int(share * (width() - 1)) - 1 : -1;
    // A value at the bottom of the range, or less than a pixel above it,
    // draws no bar, not even the outline's left edge.
    if (right < 0) return;
    QPainter painter(this);
    painter.setPen(QColor(96, 96, 96));
    painter.setBrush(barColor);
    // A stroked QRect reaches one pixel past its right and bottom edges, so
    // the outlined bar spans the full height, and at the maximum the full
    // width.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(right, height() - 2)));
}

}  // namespace lumora
