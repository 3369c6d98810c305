#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QList>
#include <QString>
#include <QVector>

#include "ui/editor/CubicSpline.h"

namespace lumora {

// Colours and layout constants of the whole chart, copied whole.
struct EqualizerAppearance {
    QColor gridColor;
    QColor referenceLineColor;
    double gridStep = 0;         // 0 or less: no grid, no reference line, no square cells
    double referenceValue = -1;  // drawn only inside the range
    int leftMargin = 0;
    int topMargin = 0;
    int rightMargin = 0;
    int bottomMargin = 0;
    int spacing = 4;
    QColor labelColor;
    double labelStep = 0;  // 0 or less: no labels and no label column
    QString labelFormat = QStringLiteral("%1");
    QColor barStartColor;  // gradient bar without a primary series
    QColor barEndColor;
    QColor markerColor;
    QColor markerHaloColor;
};

struct EqualizerSeriesStyle {
    QColor activeLineColor;
    QColor inactiveLineColor;
    QColor barStartColor;
    QColor barEndColor;
    bool active = true;  // drawn on top, 2 pixels wide, with draggable markers
    bool visible = true;
};

struct EqualizerPointStyle {
    QColor fillColor;
    QColor borderColor;
    int radius = 3;  // the marker is a square of side 2 * radius
};

struct EqualizerSeries {
    bool splineValid = false;
    QVector<double> values;
    QVector<EqualizerPointStyle> pointStyles;
    CubicSpline spline;
    EqualizerSeriesStyle seriesStyle;
};

// A chart of one or more series of values over equally spaced points. Each
// series is a natural cubic spline through its points; the points of active
// series can be dragged vertically and the wheel steps the primary series'
// value in the column under the cursor. The widget knows nothing of what the
// values mean: its owner configures it and turns its signals into edits.
class EqualizerWidget : public QFrame {
    Q_OBJECT
public:
    explicit EqualizerWidget(QWidget* parent = nullptr);

    // Setters between beginUpdate and endUpdate repaint once, at the end.
    void beginUpdate();
    void endUpdate();

    void setMinimum(double value);
    void setMaximum(double value);
    void setClampToMaximum(bool clamp);
    void setStep(double value);
    void setSeriesCount(int count);
    void setPointCount(int count);
    void setAppearance(const EqualizerAppearance& value);
    void setSeriesStyle(int seriesIndex, const EqualizerSeriesStyle& style);
    void setPointStyle(int seriesIndex, int point, const EqualizerPointStyle& style);
    // Stores the snapped value (not forced into the range); emits nothing.
    void setValue(int seriesIndex, int point, double value);
    void setPrimarySeries(int seriesIndex);

    int primarySeries() const { return primarySeries_; }
    int seriesCount() const { return int(series_.size()); }
    int pointCount() const { return pointCount_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double step() const { return step_; }
    bool hasPoint(int seriesIndex, int point) const;
    double value(int seriesIndex, int point) const;
    EqualizerSeriesStyle seriesStyle(int seriesIndex) const;
    EqualizerPointStyle pointStyle(int seriesIndex, int point) const;
    const EqualizerAppearance& appearance() const { return appearance_; }

    // Geometry of the current layout, for the owner and for tests.
    QRect plotRect();
    double pointX(int point);
    double valueToRow(double value);
    double rowToValue(double row);
    QString valueLabel(double value) const;
    bool isDragging() const { return dragging; }
    int hoverSeries() const { return hoverSeries_; }
    int hoverPoint() const { return hoverPoint_; }
    int hoverColumn() const { return hoverColumn_; }

    bool clampToMinimum = true;
    bool clampToMaximum = true;
    QFont labelFont;
    int barHeight = 6;
    int pointHitHalfSize = 6;
    int curveHitTolerance = 3;

signals:
    void valueChanged(int seriesIndex, int point, double oldValue, double newValue,
                      bool changeInProgress);
    void seriesGraphClicked(int seriesIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect innerRect() const;
    QRect plotRectFor(int labelWidth) const;
    void updateLayout();
    void repaint();
    void invalidateLayout() { layoutValid = false; }
    double snapValue(double value, bool force) const;
    double clampedToRange(double value) const;
    void clampValuesBelow(double bound);
    void clampValuesAbove(double bound);
    void resizeSeries(EqualizerSeries& s) const;
    void updateHover(const QPoint& pos);
    void updateCursor(Qt::CursorShape wanted);
    void endDrag();

    void paintGrid(QPainter& painter, const QRect& plot);
    void paintLabels(QPainter& painter, const QRect& inner);
    void paintSeries(QPainter& painter, const QRect& plot, int index);
    void paintMarkers(QPainter& painter, int index);
    void paintDragMarker(QPainter& painter, const QRect& inner);
    void paintGradientBar(QPainter& painter, const QRect& plot, const QRect& inner);

    int primarySeries_ = -1;
    double minimum_ = 0;
    double maximum_ = 100;
    double step_ = 1;
    int pointCount_ = 0;
    EqualizerAppearance appearance_;
    QList<EqualizerSeries> series_;
    QVector<double> pointX_;
    bool layoutValid = true;
    int updateLock = 0;
    int labelColumnWidth = 0;
    bool dragging = false;
    int hoverSeries_ = -1;
    int hoverPoint_ = -1;
    int hoverColumn_ = -1;
    int pressedSeries = -1;
};

}  // namespace lumora
