/*
 * Draws series of values as curves in a plot and lets the mouse and wheel change them. Setters
 * store state and schedule a paint; margins, point columns and splines are brought up to date
 * later by updateLayout, which painting and hit testing call first. valueToRow and rowToValue link
 * values to pixel rows in both directions. Mouse handlers run updateHover to find the target,
 * store the snapped value, mark that series' spline stale and then emit valueChanged. During a
 * drag, the hover indices name the dragged point and must stay as they are until endDrag.
 */
#include "ui/editor/EqualizerWidget.h"

#include <QCursor>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// Halves go up, also for negative numbers.
int rounded(double v) {
    // floor is needed because a cast to int cuts towards zero: -2.7 + 0.5 = -2.2 would become -2,
    // while floor gives -3.
    return int(std::floor(v + 0.5));
}

}  // namespace

EqualizerWidget::EqualizerWidget(QWidget* parent) : QFrame(parent) {
    labelFont = QFont(QStringLiteral("Sans"), 7);
    // Without tracking, Qt sends move events only while a button is held, and the hover state and
    // cursor would not follow the free mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
}

// ---- Batching and setters ----

void EqualizerWidget::beginUpdate() {
    // A counter, not a flag, so that pairs can nest; only the outermost endUpdate schedules the
    // paint.
    ++updateLock;
}

void EqualizerWidget::endUpdate() {
    // An endUpdate without its beginUpdate must not push the counter below 0, or a later
    // beginUpdate would no longer lock.
    if (updateLock > 0) --updateLock;
    if (updateLock == 0) update();
}

// Hides QWidget::repaint, which paints at once. This one only schedules a paint, and does nothing
// during a batch because endUpdate will schedule it.
void EqualizerWidget::repaint() {
    if (updateLock == 0) update();
}

// Steps are counted from the minimum, not from 0: with minimum -12 and step 5, the value 0 gives
// 2.4 steps, rounded to 2, hence -2. The limits are applied after the rounding, so a maximum that
// lies between two steps can still be reached. With force, the result stays in the range even when
// the clamp flags are off.
double EqualizerWidget::snapValue(double v, bool force) const {
    double snapped = rounded((v - minimum_) / step_) * step_ + minimum_;
    if (clampToMinimum || force) snapped = std::max(snapped, minimum_);
    if (clampToMaximum || force) snapped = std::min(snapped, maximum_);
    return snapped;
}

// For display and hit testing only; the stored value may lie outside the range when a clamp flag
// is off.
double EqualizerWidget::clampedToRange(double v) const {
    return std::min(std::max(v, minimum_), maximum_);
}

void EqualizerWidget::clampValuesBelow(double bound) {
    for (EqualizerSeries& s : series_) {
        for (double& v : s.values) v = std::max(v, bound);
    }
    // The series' own splineValid flags are not touched here; an invalid layout makes updateLayout
    // rebuild the spline of each series.
    invalidateLayout();
}

void EqualizerWidget::clampValuesAbove(double bound) {
    for (EqualizerSeries& s : series_) {
        for (double& v : s.values) v = std::min(v, bound);
    }
    invalidateLayout();
}

void EqualizerWidget::setMinimum(double value) {
    // A minimum above the current maximum is ignored, so the order matters when both limits move:
    // to go from 0..100 to 200..300, set the maximum first. To move down, set the minimum first.
    if (value > maximum_ || value == minimum_) return;
    minimum_ = value;
    if (clampToMinimum) clampValuesBelow(minimum_);
    repaint();
}

void EqualizerWidget::setMaximum(double value) {
    if (value < minimum_ || value == maximum_) return;
    maximum_ = value;
    if (clampToMaximum) clampValuesAbove(maximum_);
    repaint();
}

void EqualizerWidget::setClampToMaximum(bool clamp) {
    if (clamp == clampToMaximum) return;
    clampToMaximum = clamp;
    // Switching the clamp off changes no value; what an earlier clamp cut away does not come back.
    if (!clamp) return;
    clampValuesAbove(maximum_);
    repaint();
}

void EqualizerWidget::setStep(double value) {
    // snapValue divides by the step, so zero and negative steps are refused.
    if (value <= 0 || value == step_) return;
    step_ = value;
    for (EqualizerSeries& s : series_) {
        for (double& v : s.values) v = snapValue(v, false);
    }
    invalidateLayout();
    repaint();
}

// Points that already existed keep their values and styles; added ones start at the minimum with a
// default style.
void EqualizerWidget::resizeSeries(EqualizerSeries& s) const {
    const int old = int(s.values.size());
    s.values.resize(pointCount_);
    s.pointStyles.resize(pointCount_);
    for (int i = old; i < pointCount_; ++i) {
        s.values[i] = minimum_;
        s.pointStyles[i] = EqualizerPointStyle();
    }
    s.splineValid = false;
}

void EqualizerWidget::setSeriesCount(int count) {
    count = std::max(count, 0);
    while (series_.size() > count) series_.removeLast();
    // The point columns do not depend on the number of series, so the layout stays valid. A new
    // series has splineValid false, which is enough for updateLayout to build its curve.
    while (series_.size() < count) {
        EqualizerSeries s;
        resizeSeries(s);
        series_.append(s);
    }
    // The primary index must name an existing series or be -1, because painting and the wheel use
    // it without a further range check.
    if (primarySeries_ >= count) primarySeries_ = -1;
    dragging = false;  // the dragged point may be gone
    hoverSeries_ = hoverPoint_ = hoverColumn_ = -1;
    repaint();
}

void EqualizerWidget::setPointCount(int count) {
    if (count < 0 || count == pointCount_) return;
    pointCount_ = count;
    for (EqualizerSeries& s : series_) resizeSeries(s);
    dragging = false;  // the dragged point may be gone
    hoverSeries_ = hoverPoint_ = hoverColumn_ = -1;
    invalidateLayout();
    repaint();
}

void EqualizerWidget::setAppearance(const EqualizerAppearance& value) {
    appearance_ = value;
    // Margins, spacing, grid and label settings all feed the plot rectangle and with it the point
    // columns, which are the knots of the splines.
    invalidateLayout();
    repaint();
}

// The index must name an existing series; unlike the readers below, the setters do not check it.
void EqualizerWidget::setSeriesStyle(int seriesIndex, const EqualizerSeriesStyle& style) {
    series_[seriesIndex].seriesStyle = style;
    repaint();
}

void EqualizerWidget::setPointStyle(int seriesIndex, int point, const EqualizerPointStyle& style) {
    series_[seriesIndex].pointStyles[point] = style;
    repaint();
}

void EqualizerWidget::setValue(int seriesIndex, int point, double v) {
    EqualizerSeries& s = series_[seriesIndex];
    s.values[point] = snapValue(v, false);
    // The columns are unchanged, so only this series' spline needs rebuilding, not the whole
    // layout.
    s.splineValid = false;
    repaint();
}

// Accepts -1 for no primary series. It is refused during a drag because it resets the hover
// indices, which then name the point being dragged.
void EqualizerWidget::setPrimarySeries(int seriesIndex) {
    if (seriesIndex == primarySeries_ || seriesIndex < -1 || seriesIndex >= seriesCount() ||
        dragging) {
        return;
    }
    primarySeries_ = seriesIndex;
    hoverSeries_ = hoverPoint_ = -1;
    repaint();
}

// Readers answer a default for an index outside the series, such as the
// primary series while none is chosen (-1), instead of reading past them.
bool EqualizerWidget::hasPoint(int seriesIndex, int point) const {
    return seriesIndex >= 0 && seriesIndex < seriesCount() && point >= 0 &&
           point < static_cast<int>(series_[seriesIndex].values.size());
}

double EqualizerWidget::value(int seriesIndex, int point) const {
    return hasPoint(seriesIndex, point) ? series_[seriesIndex].values[point] : 0.0;
}

EqualizerSeriesStyle EqualizerWidget::seriesStyle(int seriesIndex) const {
    if (seriesIndex < 0 || seriesIndex >= seriesCount()) return EqualizerSeriesStyle();
    return series_[seriesIndex].seriesStyle;
}

EqualizerPointStyle EqualizerWidget::pointStyle(int seriesIndex, int point) const {
    if (!hasPoint(seriesIndex, point) || point >= series_[seriesIndex].pointStyles.size()) {
        return EqualizerPointStyle();
    }
    return series_[seriesIndex].pointStyles[point];
}

// ---- Geometry ----

QRect EqualizerWidget::innerRect() const {
    // QRect built from two corners includes both of them, which is why widths and heights below
    // are computed with + 1.
    const QRect c = contentsRect();
    return QRect(
        QPoint(c.left() + appearance_.leftMargin, c.top() + appearance_.topMargin),
        QPoint(c.right() - appearance_.rightMargin, c.bottom() - appearance_.bottomMargin));
}

// Takes the label width as a parameter so that updateLayout can call it while the layout is still
// invalid; plotRect would call updateLayout again without end. The rows set aside at the bottom
// hold the gradient bar and its outline.
QRect EqualizerWidget::plotRectFor(int labelWidth) const {
    const QRect inner = innerRect();
    const int gap = appearance_.spacing;
    int left = inner.left() + labelWidth + gap;
    int top = inner.top() + gap;
    int right = inner.right() - gap;
    int bottom = inner.bottom() - gap - barHeight - 2;
    if (pointCount_ > 1 && appearance_.gridStep > 0) {
        // Square grid cells of whole pixels: the plot shrinks towards its
        // top-left corner.
        const int lines = int((maximum_ - minimum_) / appearance_.gridStep + 1.0);
        if (lines > 1) {
            // With 10 points, 7 grid lines and 200 x 100 pixels available, the cell is min(200 /
            // 9, 100 / 6) = min(22, 16) = 16, and the plot becomes 144 x 96 pixels.
            const int cell =
                std::min((right - left + 1) / (pointCount_ - 1), (bottom - top + 1) / (lines - 1));
            right = left + (pointCount_ - 1) * cell - 1;
            bottom = top + (lines - 1) * cell - 1;
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Not const, because it may first have to compute the layout.
QRect EqualizerWidget::plotRect() {
    updateLayout();
    return plotRectFor(labelColumnWidth);
}

double EqualizerWidget::pointX(int point) {
    updateLayout();
    // QVector::value answers 0 for an index outside the vector.
    return pointX_.value(point);
}

// Rows grow downwards: the maximum falls on plot.top() and the minimum on plot.bottom() + 1, one
// row below the rectangle. With rows 10 to 109 and the range 0..100, the value 25 gives 110 - 25 =
// 85. The minimum and maximum must differ, as their distance is the divisor.
double EqualizerWidget::valueToRow(double v) {
    const QRect plot = plotRect();
    return plot.bottom() + 1 -
           (v - minimum_) / (maximum_ - minimum_) * (plot.bottom() - plot.top() + 1);
}

// The inverse of valueToRow, so row 85 in its example gives 25 again. The result is neither
// snapped nor limited; rows above or below the plot give values outside the range.
double EqualizerWidget::rowToValue(double row) {
    const QRect plot = plotRect();
    return (plot.bottom() + 1 - row) / (plot.bottom() - plot.top() + 1) * (maximum_ - minimum_) +
           minimum_;
}

QString EqualizerWidget::valueLabel(double v) const {
    QString number = QString::number(v, 'g', 6);
    // Zero gets the sign too. With the format "%1 dB", 2.5 reads "+2.5 dB" and 0 reads "+0 dB".
    if (v >= 0) number.prepend(QLatin1Char('+'));
    return appearance_.labelFormat.arg(number);
}

void EqualizerWidget::updateLayout() {
    // Remembered before the flag is set below, because new columns mean new knots and then even
    // splines marked valid must be rebuilt.
    const bool wasValid = layoutValid;
    if (!layoutValid) {
        labelColumnWidth = 0;
        if (appearance_.labelStep > 0) {
            const QFontMetrics metrics(labelFont);
            for (double v = minimum_; v <= maximum_; v += appearance_.labelStep) {
                // The column is as wide as the widest label, measured over the same values that
                // paintLabels draws.
                labelColumnWidth =
                    std::max(labelColumnWidth, metrics.horizontalAdvance(valueLabel(v)));
            }
        }
        pointX_.resize(pointCount_);
        const QRect plot = plotRectFor(labelColumnWidth);
        if (pointCount_ > 1) {
            // The last point lies on plot.right() + 1: a plot from 40 to 183 is 144 wide, 10
            // points are 16 apart, and the last is at 40 + 9 * 16 = 184.
            const double spacing = double(plot.right() - plot.left() + 1) / (pointCount_ - 1);
            for (int i = 0; i < pointCount_; ++i) pointX_[i] = plot.left() + i * spacing;
        } else if (pointCount_ == 1) {
            pointX_[0] = (plot.left() + plot.right()) / 2;
        }
        layoutValid = true;
    }
    for (EqualizerSeries& s : series_) {
        if (wasValid && s.splineValid) continue;
        s.spline.build(pointX_.constData(), s.values.constData(), pointCount_);
        s.splineValid = true;
    }
}

// ---- Painting ----

void EqualizerWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    invalidateLayout();
    repaint();
}

void EqualizerWidget::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // During a batch only the frame is painted, since the series may be half configured.
    if (updateLock > 0 || series_.isEmpty() || pointCount_ == 0) return;
    updateLayout();
    const QRect plot = plotRectFor(labelColumnWidth);
    if (plot.width() <= 0 || plot.height() <= 0) return;
    const QRect inner = innerRect();
    QPainter painter(this);
    if (appearance_.gridStep > 0) paintGrid(painter, plot);
    if (appearance_.labelStep > 0) paintLabels(painter, inner);
    // Two passes put active series above inactive ones; within a pass, a higher index is painted
    // later and so lies on top.
    for (bool activePass : {false, true}) {
        for (int i = 0; i < seriesCount(); ++i) {
            const EqualizerSeriesStyle& style = series_[i].seriesStyle;
            if (style.visible && style.active == activePass) paintSeries(painter, plot, i);
        }
    }
    if (dragging) paintDragMarker(painter, inner);
    paintGradientBar(painter, plot, inner);
}

void EqualizerWidget::paintGrid(QPainter& painter, const QRect& plot) {
    QPen pen(appearance_.gridColor, 1, Qt::DotLine, Qt::FlatCap);
    painter.setPen(pen);
    for (double x : pointX_) {
        const int column = rounded(x);
        painter.drawLine(column, plot.top(), column, plot.bottom() + 1);
    }
    for (double v = minimum_; v <= maximum_; v += appearance_.gridStep) {
        const int row = rounded(valueToRow(v));
        painter.drawLine(plot.left(), row, plot.right() + 2, row);
    }
    // Drawn after the grid so that the solid line covers a dotted one in the same row.
    const double reference = appearance_.referenceValue;
    if (minimum_ <= reference && reference <= maximum_) {
        pen.setStyle(Qt::SolidLine);
        pen.setColor(appearance_.referenceLineColor);
        painter.setPen(pen);
        const int row = rounded(valueToRow(reference));
        painter.drawLine(plot.left(), row, plot.right() + 2, row);
    }
}

void EqualizerWidget::paintLabels(QPainter& painter, const QRect& inner) {
    painter.setPen(appearance_.labelColor);
    painter.setFont(labelFont);
    const QFontMetrics metrics(labelFont);
    const int right = inner.left() + labelColumnWidth;
    for (double v = minimum_; v <= maximum_; v += appearance_.labelStep) {
        const QString text = valueLabel(v);
        // drawText expects the baseline. With height 12 and ascent 10, a label for row 50 gets
        // baseline 50 - 6 + 10 = 54, which centres it on the row.
        const int baseline = rounded(valueToRow(v)) - metrics.height() / 2 + metrics.ascent();
        painter.drawText(right - metrics.horizontalAdvance(text), baseline, text);
    }
}

void EqualizerWidget::paintSeries(QPainter& painter, const QRect& plot, int index) {
    const EqualizerSeries& s = series_[index];
    const EqualizerSeriesStyle& style = s.seriesStyle;
    if (pointCount_ >= 2) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(style.active ? style.activeLineColor : style.inactiveLineColor,
                            style.active ? 2 : 1, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        const auto inRange = [this](double v) { return minimum_ <= v && v <= maximum_; };
        QPolygonF curve;
        int segment = 0;
        for (int x = plot.left(); x <= plot.right() + 1; ++x) {
            // Moves on when x reaches the next point; the bound keeps segment + 1 a valid index.
            if (segment < pointCount_ - 2 && x >= pointX_[segment + 1]) ++segment;
            const bool bothInside = inRange(s.values[segment]) && inRange(s.values[segment + 1]);
            double row = valueToRow(s.spline.evaluate(x));
            // A spline can swing past its points, so between two values inside the range the curve
            // is cut at the plot edges. It may leave the plot only next to a value outside the
            // range and with the clamp for that side off.
            if (bothInside || clampToMinimum) row = std::min(row, double(plot.bottom() + 1));
            if (bothInside || clampToMaximum) row = std::max(row, double(plot.top()));
            curve << QPointF(x, row);
        }
        painter.drawPolyline(curve);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    // A single point has no curve; its marker alone shows it.
    if (style.active) paintMarkers(painter, index);
}

void EqualizerWidget::paintMarkers(QPainter& painter, int index) {
    const EqualizerSeries& s = series_[index];
    for (int i = 0; i < pointCount_; ++i) {
        const EqualizerPointStyle& point = s.pointStyles[i];
        painter.setPen(QPen(point.borderColor, 1));
        const int r = point.radius;
        // With radius 3 and a point at column 50, the square covers columns 47 to 52, which is 6
        // pixels.
        const int x0 = rounded(pointX_[i] - r);
        const int y = rounded(valueToRow(clampedToRange(s.values[i])));
        const QRect square(QPoint(x0, y - r), QPoint(x0 + 2 * r - 1, y + r - 1));
        painter.fillRect(square, point.fillColor);
        // A stroked QRect covers one pixel more than its size: outline the
        // square's own edges.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(square.adjusted(0, 0, -1, -1));
    }
}

void EqualizerWidget::paintDragMarker(QPainter& painter, const QRect& inner) {
    if (hoverSeries_ < 0 || hoverPoint_ < 0) return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(labelFont);
    const QFontMetrics metrics(labelFont);
    const double v = series_[hoverSeries_].values[hoverPoint_];
    const int y = rounded(valueToRow(clampedToRange(v)));
    const QString text = valueLabel(v);
    const int textWidth = metrics.horizontalAdvance(text);
    // Centred on the point, but moved left where the text would pass the right edge.
    const int x = std::min(int(pointX_[hoverPoint_] - textWidth / 2), inner.right() - textWidth);
    // The text normally sits 8 pixels above the point. With text height 12, inner top 0 and y =
    // 15, its top would be -5, so it goes below the point at row 25.
    const int row = y - metrics.height() - 8 < inner.top() ? y + 10 : y - metrics.height() - 8;
    const int baseline = row + metrics.ascent();
    // Four copies shifted by one pixel form an outline that keeps the text readable over curves
    // and grid.
    painter.setPen(appearance_.markerHaloColor);
    painter.drawText(x - 1, baseline, text);
    painter.drawText(x + 1, baseline, text);
    painter.drawText(x, baseline - 1, text);
    painter.drawText(x, baseline + 1, text);
    painter.setPen(appearance_.markerColor);
    painter.drawText(x, baseline, text);
}

void EqualizerWidget::paintGradientBar(QPainter& painter, const QRect& plot, const QRect& inner) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    QColor start = appearance_.barStartColor;
    QColor end = appearance_.barEndColor;
    // The primary series supplies its own colours for the bar in place of the general ones.
    if (primarySeries_ >= 0) {
        start = series_[primarySeries_].seriesStyle.barStartColor;
        end = series_[primarySeries_].seriesStyle.barEndColor;
    }
    QLinearGradient gradient(plot.left(), 0, plot.right() + 1, 0);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    const QRect bar(QPoint(plot.left(), inner.bottom() - barHeight),
                    QPoint(plot.right() + 1, inner.bottom() - 1));
    painter.fillRect(bar, gradient);
    painter.setPen(appearance_.gridColor);
    painter.setBrush(Qt::NoBrush);
    // Grown by one pixel to the left and the top; a stroked QRect reaches one
    // pixel past its right and bottom edges, so the outline surrounds the bar.
    painter.drawRect(bar.adjusted(-1, -1, 0, 0));
}

// ---- Hover and cursor ----

void EqualizerWidget::updateHover(const QPoint& pos) {
    updateLayout();
    // The hover indices name the dragged point, so they must not be searched anew even when the
    // mouse leaves that point.
    if (dragging) {
        updateCursor(Qt::BitmapCursor);
        return;
    }
    hoverSeries_ = hoverPoint_ = -1;
    Qt::CursorShape wanted = Qt::ArrowCursor;
    const QRect plot = plotRectFor(labelColumnWidth);
    const QRect widgetRect = rect();
    int best = 0;
    // Runs from the last series to the first, and a later candidate must be strictly closer, so at
    // equal distance the higher index wins, the one painted on top.
    for (int s = seriesCount() - 1; s >= 0; --s) {
        const EqualizerSeries& series = series_[s];
        if (!series.seriesStyle.visible || !series.seriesStyle.active) continue;
        for (int i = 0; i < pointCount_; ++i) {
            const int x = rounded(pointX_[i]);
            const int y = rounded(valueToRow(clampedToRange(series.values[i])));
            const int h = pointHitHalfSize;
            // A half size of 6 around column 50 catches columns 44 to 55.
            const QRect catching =
                QRect(QPoint(x - h, y - h), QPoint(x + h - 1, y + h - 1)) & widgetRect;
            if (!catching.contains(pos)) continue;
            const int distance = (pos.x() - x) * (pos.x() - x) + (pos.y() - y) * (pos.y() - y);
            if (hoverSeries_ < 0 || distance < best) {
                hoverSeries_ = s;
                hoverPoint_ = i;
                best = distance;
                wanted = Qt::BitmapCursor;
            }
        }
    }
    // Curves are tried only when no point was hit. hoverPoint_ then stays -1, which is how
    // mousePressEvent tells a curve from a point.
    if (hoverSeries_ < 0 && pointCount_ >= 2 && plot.left() <= pos.x() &&
        pos.x() <= plot.right() + 1) {
        int bestDistance = 0;
        // Active series come first and keep a tie, but an inactive curve that is strictly closer
        // still wins.
        for (bool activePass : {true, false}) {
            for (int s = seriesCount() - 1; s >= 0; --s) {
                const EqualizerSeries& series = series_[s];
                if (!series.seriesStyle.visible || series.seriesStyle.active != activePass)
                    continue;
                const int row = rounded(valueToRow(series.spline.evaluate(pos.x())));
                const int distance = std::abs(pos.y() - row);
                if (distance > curveHitTolerance) continue;
                if (hoverSeries_ < 0 || distance < bestDistance) {
                    hoverSeries_ = s;
                    bestDistance = distance;
                    wanted = Qt::PointingHandCursor;
                }
            }
        }
    }
    hoverColumn_ = -1;
    // The column for the wheel is found independently of the hovered point or curve. Where bands
    // overlap, the leftmost wins.
    if (primarySeries_ >= 0 && series_[primarySeries_].seriesStyle.visible) {
        for (int i = 0; i < pointCount_; ++i) {
            const int x = rounded(pointX_[i]);
            const int h = pointHitHalfSize;
            const QRect band =
                QRect(QPoint(x - h, plot.top()), QPoint(x + h - 1, plot.top() + plot.bottom())) &
                widgetRect;
            if (band.contains(pos)) {
                hoverColumn_ = i;
                break;
            }
        }
    }
    updateCursor(wanted);
}

void EqualizerWidget::updateCursor(Qt::CursorShape wanted) {
    // A cursor made from a pixmap reports the shape BitmapCursor, so this comparison also avoids
    // loading the picture again on each move.
    const Qt::CursorShape current = cursor().shape();
    if (current == wanted) return;
    if (wanted == Qt::BitmapCursor) {
        setCursor(QCursor(QPixmap(QStringLiteral(":/new/prefix1/CrossCursorWin.png")), 7, 7));
    } else {
        setCursor(wanted);
    }
}

// ---- Editing ----

void EqualizerWidget::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    // The hover state must match the position of this press, not that of the last move event.
    updateHover(event->pos());
    if (event->button() != Qt::LeftButton || updateLock > 0 || dragging) return;
    if (hoverSeries_ >= 0 && hoverPoint_ >= 0) {
        dragging = true;
        // Losing the focus ends the drag, so the drag needs the focus.
        if (!hasFocus()) setFocus(Qt::MouseFocusReason);
        updateHover(event->pos());
        update();
    } else {
        // Kept for the release, which counts as a click only if it meets the same series.
        pressedSeries = hoverSeries_;
    }
}

void EqualizerWidget::mouseMoveEvent(QMouseEvent* event) {
    QFrame::mouseMoveEvent(event);
    if (updateLock > 0) return;
    if (dragging) {
        EqualizerSeries& s = series_[hoverSeries_];
        // Forced into the range, since the mouse can go beyond the plot while the button is held.
        const double next = snapValue(rowToValue(event->pos().y()), true);
        const double old = s.values[hoverPoint_];
        if (next != old) {
            s.values[hoverPoint_] = next;
            s.splineValid = false;
            // Sent after the value is stored, so a receiver that reads value() gets the new one.
            // The true marks a change still in progress; endDrag sends the closing signal.
            emit valueChanged(hoverSeries_, hoverPoint_, old, next, true);
            update();
        }
    }
    updateHover(event->pos());
}

// Clears the flag before the signal, so receivers see isDragging() false and may set the primary
// series. Old and new value are equal here: the signal reports the end of the drag and comes even
// if the point never moved.
void EqualizerWidget::endDrag() {
    dragging = false;
    const double v = series_[hoverSeries_].values[hoverPoint_];
    emit valueChanged(hoverSeries_, hoverPoint_, v, v, false);
}

void EqualizerWidget::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || updateLock > 0) return;
    if (dragging) {
        endDrag();
    } else {
        updateHover(event->pos());
        // Both are -1 when press and release miss the curves, so a click on empty space reports
        // -1.
        if (pressedSeries == hoverSeries_) emit seriesGraphClicked(pressedSeries);
        pressedSeries = -1;
    }
    // Ending the drag released the hover indices, and receivers may have changed the chart, so the
    // target is searched again.
    updateHover(event->pos());
}

void EqualizerWidget::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    // A release that never arrives (another window took the mouse) must not
    // leave the drag open and its last change unreported.
    if (!dragging) return;
    endDrag();
    update();
}

void EqualizerWidget::wheelEvent(QWheelEvent* event) {
    QFrame::wheelEvent(event);
    if (updateLock > 0) return;
    const QPoint pos = event->position().toPoint();
    updateHover(pos);
    const int delta = event->angleDelta().y();
    if (primarySeries_ < 0 || hoverColumn_ < 0 || delta == 0) return;
    EqualizerSeries& s = series_[primarySeries_];
    const double old = s.values[hoverColumn_];
    // Only the sign of the rotation counts: one event moves the value by one step, whatever the
    // size of delta. At a limit the forced snap gives the old value back and no signal is sent.
    const double next = snapValue(old + (delta < 0 ? -step_ : step_), true);
    if (next != old) {
        s.values[hoverColumn_] = next;
        s.splineValid = false;
        update();
        // Each wheel step is a finished change, hence false, with no closing signal to follow.
        emit valueChanged(primarySeries_, hoverColumn_, old, next, false);
    }
    updateHover(pos);
}

}  // namespace lumora
