#pragma once

#include <QColor>
#include <QFrame>

namespace lumora {

// A two-pixel etched vertical separator; raised draws light then dark.
class VerticalLine : public QFrame {
    Q_OBJECT
public:
    explicit VerticalLine(QWidget* parent = nullptr);

    QColor lightLineColor;
    QColor darkLineColor;
    // The height of the lines, -1 for the widget's height.
    int lineHeight = -1;

public slots:
    void onStylistStyleChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumora
