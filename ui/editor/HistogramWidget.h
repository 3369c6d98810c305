#pragma once

#include <QColor>
#include <QWidget>

namespace lumora {

// A horizontal bar gauge: the bar covers the share of the width that the
// value has of the range; a value at the bottom of the range draws none.
class HistogramWidget : public QWidget {
    Q_OBJECT
public:
    explicit HistogramWidget(QWidget* parent = nullptr);

    // Inconsistent values (minimum above maximum, value outside the range)
    // keep the previous ones.
    void setValues(double minimum, double maximum, double value, const QColor& barColor);

    QColor barColor;
    double minimum = 0;
    double maximum = 0;
    double value = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumora
