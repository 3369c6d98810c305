#include "ui/editor/HistogramWidget.h"

#include <QPainter>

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
    if (maximum - minimum <= 0) return;
    QPainter painter(this);
    painter.setPen(QColor(96, 96, 96));
    painter.setBrush(barColor);
    const int right = int((value - minimum) / (maximum - minimum) * (width() - 1)) - 1;
    // A stroked QRect reaches one pixel past its right and bottom edges, so
    // the outlined bar spans the full height, and at the maximum the full
    // width.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(right, height() - 2)));
}

}  // namespace lumora
